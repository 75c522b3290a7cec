file(REMOVE_RECURSE
  "../../bin/brunvik"
  "../../bin/brunvik.pdb"
  "CMakeFiles/brunvik.dir/main.cpp.o"
  "CMakeFiles/brunvik.dir/main.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/brunvik.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
