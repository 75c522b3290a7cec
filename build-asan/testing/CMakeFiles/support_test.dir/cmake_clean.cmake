file(REMOVE_RECURSE
  "../bin/support_test"
  "../bin/support_test.pdb"
  "CMakeFiles/support_test.dir/tests/support_test.cpp.o"
  "CMakeFiles/support_test.dir/tests/support_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/support_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
