file(REMOVE_RECURSE
  "../bin/cell_index_bench"
  "../bin/cell_index_bench.pdb"
  "CMakeFiles/cell_index_bench.dir/cell_index_bench.cpp.o"
  "CMakeFiles/cell_index_bench.dir/cell_index_bench.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/cell_index_bench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
