file(REMOVE_RECURSE
  "../bin/bench_datagen"
  "../bin/bench_datagen.pdb"
  "CMakeFiles/bench_datagen.dir/datagen.cpp.o"
  "CMakeFiles/bench_datagen.dir/datagen.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bench_datagen.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
