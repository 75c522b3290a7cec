file(REMOVE_RECURSE
  "../../bin/blob_retry_test"
  "../../bin/blob_retry_test.pdb"
  "CMakeFiles/blob_retry_test.dir/tests/blob_retry_test.cpp.o"
  "CMakeFiles/blob_retry_test.dir/tests/blob_retry_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_retry_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
