
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/cloud/http/tests/http_transport_test.cpp" "cloud/http/CMakeFiles/http_transport_test.dir/tests/http_transport_test.cpp.o" "gcc" "cloud/http/CMakeFiles/http_transport_test.dir/tests/http_transport_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-asan/cloud/http/CMakeFiles/cloud_http.dir/DependInfo.cmake"
  "/work/main/build-asan/testing/CMakeFiles/zorv_testing.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
