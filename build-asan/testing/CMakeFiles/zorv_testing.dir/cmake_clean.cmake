file(REMOVE_RECURSE
  "CMakeFiles/zorv_testing.dir/support.cpp.o"
  "CMakeFiles/zorv_testing.dir/support.cpp.o.d"
  "libzorv_testing.a"
  "libzorv_testing.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/zorv_testing.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
