file(REMOVE_RECURSE
  "CMakeFiles/cloud_http.dir/curl_transport.cpp.o"
  "CMakeFiles/cloud_http.dir/curl_transport.cpp.o.d"
  "CMakeFiles/cloud_http.dir/file_body_posix.cpp.o"
  "CMakeFiles/cloud_http.dir/file_body_posix.cpp.o.d"
  "CMakeFiles/cloud_http.dir/http.cpp.o"
  "CMakeFiles/cloud_http.dir/http.cpp.o.d"
  "libcloud_http.a"
  "libcloud_http.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/cloud_http.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
