file(REMOVE_RECURSE
  "../../bin/blob_client_itest"
  "../../bin/blob_client_itest.pdb"
  "CMakeFiles/blob_client_itest.dir/tests/blob_client_itest.cpp.o"
  "CMakeFiles/blob_client_itest.dir/tests/blob_client_itest.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_client_itest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
