file(REMOVE_RECURSE
  "../../bin/azure_provider_itest"
  "../../bin/azure_provider_itest.pdb"
  "CMakeFiles/azure_provider_itest.dir/tests/azure_provider_itest.cpp.o"
  "CMakeFiles/azure_provider_itest.dir/tests/azure_provider_itest.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/azure_provider_itest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
