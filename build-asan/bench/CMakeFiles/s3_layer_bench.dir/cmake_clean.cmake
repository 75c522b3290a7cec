file(REMOVE_RECURSE
  "../bin/s3_layer_bench"
  "../bin/s3_layer_bench.pdb"
  "CMakeFiles/s3_layer_bench.dir/s3_layer_bench.cpp.o"
  "CMakeFiles/s3_layer_bench.dir/s3_layer_bench.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/s3_layer_bench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
