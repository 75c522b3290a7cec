file(REMOVE_RECURSE
  "../../bin/s3_provider_run_itest"
  "../../bin/s3_provider_run_itest.pdb"
  "CMakeFiles/s3_provider_run_itest.dir/tests/s3_provider_run_itest.cpp.o"
  "CMakeFiles/s3_provider_run_itest.dir/tests/s3_provider_run_itest.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/s3_provider_run_itest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
