file(REMOVE_RECURSE
  "../../bin/cli_test"
  "../../bin/cli_test.pdb"
  "CMakeFiles/cli_test.dir/tests/cli_test.cpp.o"
  "CMakeFiles/cli_test.dir/tests/cli_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/cli_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
