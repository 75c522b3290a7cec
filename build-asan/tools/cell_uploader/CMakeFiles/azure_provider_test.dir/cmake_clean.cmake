file(REMOVE_RECURSE
  "../../bin/azure_provider_test"
  "../../bin/azure_provider_test.pdb"
  "CMakeFiles/azure_provider_test.dir/tests/azure_provider_test.cpp.o"
  "CMakeFiles/azure_provider_test.dir/tests/azure_provider_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/azure_provider_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
