file(REMOVE_RECURSE
  "../../bin/blob_url_test"
  "../../bin/blob_url_test.pdb"
  "CMakeFiles/blob_url_test.dir/tests/blob_url_test.cpp.o"
  "CMakeFiles/blob_url_test.dir/tests/blob_url_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_url_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
