
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tools/cell_uploader/tests/cell_database_test.cpp" "tools/cell_uploader/CMakeFiles/cell_database_test.dir/tests/cell_database_test.cpp.o" "gcc" "tools/cell_uploader/CMakeFiles/cell_database_test.dir/tests/cell_database_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-asan/tools/cell_uploader/CMakeFiles/cell_uploader_lib.dir/DependInfo.cmake"
  "/work/main/build-asan/testing/CMakeFiles/zorv_testing.dir/DependInfo.cmake"
  "/work/main/build-asan/tools/brunvik/CMakeFiles/zorv_ini.dir/DependInfo.cmake"
  "/work/main/build-asan/cloud/s3/CMakeFiles/cloud_s3.dir/DependInfo.cmake"
  "/work/main/build-asan/cloud/azure/CMakeFiles/cloud_azure.dir/DependInfo.cmake"
  "/work/main/build-asan/cloud/http/CMakeFiles/cloud_http.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
