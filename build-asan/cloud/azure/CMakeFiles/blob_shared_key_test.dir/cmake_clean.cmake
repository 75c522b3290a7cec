file(REMOVE_RECURSE
  "../../bin/blob_shared_key_test"
  "../../bin/blob_shared_key_test.pdb"
  "CMakeFiles/blob_shared_key_test.dir/tests/blob_shared_key_test.cpp.o"
  "CMakeFiles/blob_shared_key_test.dir/tests/blob_shared_key_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_shared_key_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
