file(REMOVE_RECURSE
  "CMakeFiles/cloud_s3.dir/endpoint.cpp.o"
  "CMakeFiles/cloud_s3.dir/endpoint.cpp.o.d"
  "CMakeFiles/cloud_s3.dir/logging.cpp.o"
  "CMakeFiles/cloud_s3.dir/logging.cpp.o.d"
  "CMakeFiles/cloud_s3.dir/retry.cpp.o"
  "CMakeFiles/cloud_s3.dir/retry.cpp.o.d"
  "CMakeFiles/cloud_s3.dir/s3_client.cpp.o"
  "CMakeFiles/cloud_s3.dir/s3_client.cpp.o.d"
  "CMakeFiles/cloud_s3.dir/s3_error.cpp.o"
  "CMakeFiles/cloud_s3.dir/s3_error.cpp.o.d"
  "CMakeFiles/cloud_s3.dir/s3_xml.cpp.o"
  "CMakeFiles/cloud_s3.dir/s3_xml.cpp.o.d"
  "CMakeFiles/cloud_s3.dir/sigv4.cpp.o"
  "CMakeFiles/cloud_s3.dir/sigv4.cpp.o.d"
  "libcloud_s3.a"
  "libcloud_s3.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/cloud_s3.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
