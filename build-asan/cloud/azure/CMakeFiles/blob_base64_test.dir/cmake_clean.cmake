file(REMOVE_RECURSE
  "../../bin/blob_base64_test"
  "../../bin/blob_base64_test.pdb"
  "CMakeFiles/blob_base64_test.dir/tests/blob_base64_test.cpp.o"
  "CMakeFiles/blob_base64_test.dir/tests/blob_base64_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_base64_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
