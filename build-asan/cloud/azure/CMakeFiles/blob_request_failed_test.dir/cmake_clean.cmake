file(REMOVE_RECURSE
  "../../bin/blob_request_failed_test"
  "../../bin/blob_request_failed_test.pdb"
  "CMakeFiles/blob_request_failed_test.dir/tests/blob_request_failed_test.cpp.o"
  "CMakeFiles/blob_request_failed_test.dir/tests/blob_request_failed_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_request_failed_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
