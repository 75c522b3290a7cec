file(REMOVE_RECURSE
  "../bin/peers_itest"
  "../bin/peers_itest.pdb"
  "CMakeFiles/peers_itest.dir/tests/peers_itest.cpp.o"
  "CMakeFiles/peers_itest.dir/tests/peers_itest.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/peers_itest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
