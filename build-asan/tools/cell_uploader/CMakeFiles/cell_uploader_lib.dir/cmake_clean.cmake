file(REMOVE_RECURSE
  "CMakeFiles/cell_uploader_lib.dir/azure_storage_provider.cpp.o"
  "CMakeFiles/cell_uploader_lib.dir/azure_storage_provider.cpp.o.d"
  "CMakeFiles/cell_uploader_lib.dir/cell_database.cpp.o"
  "CMakeFiles/cell_uploader_lib.dir/cell_database.cpp.o.d"
  "CMakeFiles/cell_uploader_lib.dir/s3_storage_provider.cpp.o"
  "CMakeFiles/cell_uploader_lib.dir/s3_storage_provider.cpp.o.d"
  "CMakeFiles/cell_uploader_lib.dir/storage_provider.cpp.o"
  "CMakeFiles/cell_uploader_lib.dir/storage_provider.cpp.o.d"
  "CMakeFiles/cell_uploader_lib.dir/upload_run.cpp.o"
  "CMakeFiles/cell_uploader_lib.dir/upload_run.cpp.o.d"
  "CMakeFiles/cell_uploader_lib.dir/upload_worker.cpp.o"
  "CMakeFiles/cell_uploader_lib.dir/upload_worker.cpp.o.d"
  "libcell_uploader_lib.a"
  "libcell_uploader_lib.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/cell_uploader_lib.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
