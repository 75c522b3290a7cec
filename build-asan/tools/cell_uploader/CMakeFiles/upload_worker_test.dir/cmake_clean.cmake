file(REMOVE_RECURSE
  "../../bin/upload_worker_test"
  "../../bin/upload_worker_test.pdb"
  "CMakeFiles/upload_worker_test.dir/tests/upload_worker_test.cpp.o"
  "CMakeFiles/upload_worker_test.dir/tests/upload_worker_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/upload_worker_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
