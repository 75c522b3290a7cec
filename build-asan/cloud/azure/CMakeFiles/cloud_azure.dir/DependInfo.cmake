
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/cloud/azure/base64.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/base64.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/base64.cpp.o.d"
  "/work/main/cloud/azure/blob_client.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/blob_client.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/blob_client.cpp.o.d"
  "/work/main/cloud/azure/blob_url.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/blob_url.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/blob_url.cpp.o.d"
  "/work/main/cloud/azure/blob_xml.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/blob_xml.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/blob_xml.cpp.o.d"
  "/work/main/cloud/azure/connection_string.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/connection_string.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/connection_string.cpp.o.d"
  "/work/main/cloud/azure/request_failed.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/request_failed.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/request_failed.cpp.o.d"
  "/work/main/cloud/azure/retry.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/retry.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/retry.cpp.o.d"
  "/work/main/cloud/azure/shared_key.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/shared_key.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/shared_key.cpp.o.d"
  "/work/main/cloud/azure/transfer_plan.cpp" "cloud/azure/CMakeFiles/cloud_azure.dir/transfer_plan.cpp.o" "gcc" "cloud/azure/CMakeFiles/cloud_azure.dir/transfer_plan.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-asan/cloud/http/CMakeFiles/cloud_http.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
