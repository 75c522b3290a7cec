file(REMOVE_RECURSE
  "CMakeFiles/brunvik_lib.dir/azure_transfer.cpp.o"
  "CMakeFiles/brunvik_lib.dir/azure_transfer.cpp.o.d"
  "CMakeFiles/brunvik_lib.dir/config.cpp.o"
  "CMakeFiles/brunvik_lib.dir/config.cpp.o.d"
  "CMakeFiles/brunvik_lib.dir/path_mapping.cpp.o"
  "CMakeFiles/brunvik_lib.dir/path_mapping.cpp.o.d"
  "CMakeFiles/brunvik_lib.dir/run.cpp.o"
  "CMakeFiles/brunvik_lib.dir/run.cpp.o.d"
  "CMakeFiles/brunvik_lib.dir/s3_transfer.cpp.o"
  "CMakeFiles/brunvik_lib.dir/s3_transfer.cpp.o.d"
  "CMakeFiles/brunvik_lib.dir/store_run.cpp.o"
  "CMakeFiles/brunvik_lib.dir/store_run.cpp.o.d"
  "libbrunvik_lib.a"
  "libbrunvik_lib.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/brunvik_lib.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
