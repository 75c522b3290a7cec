
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tools/brunvik/azure_transfer.cpp" "tools/brunvik/CMakeFiles/brunvik_lib.dir/azure_transfer.cpp.o" "gcc" "tools/brunvik/CMakeFiles/brunvik_lib.dir/azure_transfer.cpp.o.d"
  "/work/main/tools/brunvik/config.cpp" "tools/brunvik/CMakeFiles/brunvik_lib.dir/config.cpp.o" "gcc" "tools/brunvik/CMakeFiles/brunvik_lib.dir/config.cpp.o.d"
  "/work/main/tools/brunvik/path_mapping.cpp" "tools/brunvik/CMakeFiles/brunvik_lib.dir/path_mapping.cpp.o" "gcc" "tools/brunvik/CMakeFiles/brunvik_lib.dir/path_mapping.cpp.o.d"
  "/work/main/tools/brunvik/run.cpp" "tools/brunvik/CMakeFiles/brunvik_lib.dir/run.cpp.o" "gcc" "tools/brunvik/CMakeFiles/brunvik_lib.dir/run.cpp.o.d"
  "/work/main/tools/brunvik/s3_transfer.cpp" "tools/brunvik/CMakeFiles/brunvik_lib.dir/s3_transfer.cpp.o" "gcc" "tools/brunvik/CMakeFiles/brunvik_lib.dir/s3_transfer.cpp.o.d"
  "/work/main/tools/brunvik/store_run.cpp" "tools/brunvik/CMakeFiles/brunvik_lib.dir/store_run.cpp.o" "gcc" "tools/brunvik/CMakeFiles/brunvik_lib.dir/store_run.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-asan/tools/brunvik/CMakeFiles/zorv_ini.dir/DependInfo.cmake"
  "/work/main/build-asan/cloud/s3/CMakeFiles/cloud_s3.dir/DependInfo.cmake"
  "/work/main/build-asan/cloud/azure/CMakeFiles/cloud_azure.dir/DependInfo.cmake"
  "/work/main/build-asan/cloud/http/CMakeFiles/cloud_http.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
