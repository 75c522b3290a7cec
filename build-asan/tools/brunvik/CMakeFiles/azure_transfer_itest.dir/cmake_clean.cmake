file(REMOVE_RECURSE
  "../../bin/azure_transfer_itest"
  "../../bin/azure_transfer_itest.pdb"
  "CMakeFiles/azure_transfer_itest.dir/tests/azure_transfer_itest.cpp.o"
  "CMakeFiles/azure_transfer_itest.dir/tests/azure_transfer_itest.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/azure_transfer_itest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
