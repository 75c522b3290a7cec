file(REMOVE_RECURSE
  "CMakeFiles/cloud_azure.dir/base64.cpp.o"
  "CMakeFiles/cloud_azure.dir/base64.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/blob_client.cpp.o"
  "CMakeFiles/cloud_azure.dir/blob_client.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/blob_url.cpp.o"
  "CMakeFiles/cloud_azure.dir/blob_url.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/blob_xml.cpp.o"
  "CMakeFiles/cloud_azure.dir/blob_xml.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/connection_string.cpp.o"
  "CMakeFiles/cloud_azure.dir/connection_string.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/request_failed.cpp.o"
  "CMakeFiles/cloud_azure.dir/request_failed.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/retry.cpp.o"
  "CMakeFiles/cloud_azure.dir/retry.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/shared_key.cpp.o"
  "CMakeFiles/cloud_azure.dir/shared_key.cpp.o.d"
  "CMakeFiles/cloud_azure.dir/transfer_plan.cpp.o"
  "CMakeFiles/cloud_azure.dir/transfer_plan.cpp.o.d"
  "libcloud_azure.a"
  "libcloud_azure.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/cloud_azure.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
