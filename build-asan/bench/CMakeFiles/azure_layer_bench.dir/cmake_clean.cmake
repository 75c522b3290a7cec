file(REMOVE_RECURSE
  "../bin/azure_layer_bench"
  "../bin/azure_layer_bench.pdb"
  "CMakeFiles/azure_layer_bench.dir/azure_layer_bench.cpp.o"
  "CMakeFiles/azure_layer_bench.dir/azure_layer_bench.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/azure_layer_bench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
