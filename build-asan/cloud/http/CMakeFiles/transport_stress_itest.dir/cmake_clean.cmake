file(REMOVE_RECURSE
  "../../bin/transport_stress_itest"
  "../../bin/transport_stress_itest.pdb"
  "CMakeFiles/transport_stress_itest.dir/tests/transport_stress_itest.cpp.o"
  "CMakeFiles/transport_stress_itest.dir/tests/transport_stress_itest.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/transport_stress_itest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
