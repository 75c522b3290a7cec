file(REMOVE_RECURSE
  "../../bin/config_test"
  "../../bin/config_test.pdb"
  "CMakeFiles/config_test.dir/tests/config_test.cpp.o"
  "CMakeFiles/config_test.dir/tests/config_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/config_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
