file(REMOVE_RECURSE
  "../../bin/blob_transfer_test"
  "../../bin/blob_transfer_test.pdb"
  "CMakeFiles/blob_transfer_test.dir/tests/blob_transfer_test.cpp.o"
  "CMakeFiles/blob_transfer_test.dir/tests/blob_transfer_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_transfer_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
