
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/cloud/s3/tests/s3_sigv4_test.cpp" "cloud/s3/CMakeFiles/s3_sigv4_test.dir/tests/s3_sigv4_test.cpp.o" "gcc" "cloud/s3/CMakeFiles/s3_sigv4_test.dir/tests/s3_sigv4_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-asan/cloud/s3/CMakeFiles/cloud_s3.dir/DependInfo.cmake"
  "/work/main/build-asan/testing/CMakeFiles/zorv_testing.dir/DependInfo.cmake"
  "/work/main/build-asan/cloud/http/CMakeFiles/cloud_http.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
