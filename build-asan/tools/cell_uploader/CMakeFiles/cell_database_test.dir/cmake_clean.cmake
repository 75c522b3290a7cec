file(REMOVE_RECURSE
  "../../bin/cell_database_test"
  "../../bin/cell_database_test.pdb"
  "CMakeFiles/cell_database_test.dir/tests/cell_database_test.cpp.o"
  "CMakeFiles/cell_database_test.dir/tests/cell_database_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/cell_database_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
