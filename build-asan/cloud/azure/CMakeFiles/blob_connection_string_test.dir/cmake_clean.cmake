file(REMOVE_RECURSE
  "../../bin/blob_connection_string_test"
  "../../bin/blob_connection_string_test.pdb"
  "CMakeFiles/blob_connection_string_test.dir/tests/blob_connection_string_test.cpp.o"
  "CMakeFiles/blob_connection_string_test.dir/tests/blob_connection_string_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_connection_string_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
