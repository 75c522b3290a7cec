file(REMOVE_RECURSE
  "../../bin/storage_provider_test"
  "../../bin/storage_provider_test.pdb"
  "CMakeFiles/storage_provider_test.dir/tests/storage_provider_test.cpp.o"
  "CMakeFiles/storage_provider_test.dir/tests/storage_provider_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/storage_provider_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
