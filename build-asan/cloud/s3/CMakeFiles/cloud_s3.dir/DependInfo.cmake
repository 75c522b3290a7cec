
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/cloud/s3/endpoint.cpp" "cloud/s3/CMakeFiles/cloud_s3.dir/endpoint.cpp.o" "gcc" "cloud/s3/CMakeFiles/cloud_s3.dir/endpoint.cpp.o.d"
  "/work/main/cloud/s3/logging.cpp" "cloud/s3/CMakeFiles/cloud_s3.dir/logging.cpp.o" "gcc" "cloud/s3/CMakeFiles/cloud_s3.dir/logging.cpp.o.d"
  "/work/main/cloud/s3/retry.cpp" "cloud/s3/CMakeFiles/cloud_s3.dir/retry.cpp.o" "gcc" "cloud/s3/CMakeFiles/cloud_s3.dir/retry.cpp.o.d"
  "/work/main/cloud/s3/s3_client.cpp" "cloud/s3/CMakeFiles/cloud_s3.dir/s3_client.cpp.o" "gcc" "cloud/s3/CMakeFiles/cloud_s3.dir/s3_client.cpp.o.d"
  "/work/main/cloud/s3/s3_error.cpp" "cloud/s3/CMakeFiles/cloud_s3.dir/s3_error.cpp.o" "gcc" "cloud/s3/CMakeFiles/cloud_s3.dir/s3_error.cpp.o.d"
  "/work/main/cloud/s3/s3_xml.cpp" "cloud/s3/CMakeFiles/cloud_s3.dir/s3_xml.cpp.o" "gcc" "cloud/s3/CMakeFiles/cloud_s3.dir/s3_xml.cpp.o.d"
  "/work/main/cloud/s3/sigv4.cpp" "cloud/s3/CMakeFiles/cloud_s3.dir/sigv4.cpp.o" "gcc" "cloud/s3/CMakeFiles/cloud_s3.dir/sigv4.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-asan/cloud/http/CMakeFiles/cloud_http.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
