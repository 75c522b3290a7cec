file(REMOVE_RECURSE
  "../../bin/quindle_program_test"
  "../../bin/quindle_program_test.pdb"
  "CMakeFiles/quindle_program_test.dir/tests/quindle_program_test.cpp.o"
  "CMakeFiles/quindle_program_test.dir/tests/quindle_program_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quindle_program_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
