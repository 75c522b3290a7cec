file(REMOVE_RECURSE
  "../../bin/Quindle"
  "../../bin/Quindle.pdb"
  "CMakeFiles/Quindle.dir/main.cpp.o"
  "CMakeFiles/Quindle.dir/main.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/Quindle.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
