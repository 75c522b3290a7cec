file(REMOVE_RECURSE
  "../../bin/path_mapping_test"
  "../../bin/path_mapping_test.pdb"
  "CMakeFiles/path_mapping_test.dir/tests/path_mapping_test.cpp.o"
  "CMakeFiles/path_mapping_test.dir/tests/path_mapping_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/path_mapping_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
