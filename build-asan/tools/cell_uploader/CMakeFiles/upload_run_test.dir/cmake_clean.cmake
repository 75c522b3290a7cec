file(REMOVE_RECURSE
  "../../bin/upload_run_test"
  "../../bin/upload_run_test.pdb"
  "CMakeFiles/upload_run_test.dir/tests/upload_run_test.cpp.o"
  "CMakeFiles/upload_run_test.dir/tests/upload_run_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/upload_run_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
