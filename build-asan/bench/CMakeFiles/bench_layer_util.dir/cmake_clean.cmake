file(REMOVE_RECURSE
  "CMakeFiles/bench_layer_util.dir/layer_bench_util.cpp.o"
  "CMakeFiles/bench_layer_util.dir/layer_bench_util.cpp.o.d"
  "libbench_layer_util.a"
  "libbench_layer_util.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bench_layer_util.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
