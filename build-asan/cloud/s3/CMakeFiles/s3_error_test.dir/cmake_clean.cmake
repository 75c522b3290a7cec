file(REMOVE_RECURSE
  "../../bin/s3_error_test"
  "../../bin/s3_error_test.pdb"
  "CMakeFiles/s3_error_test.dir/tests/s3_error_test.cpp.o"
  "CMakeFiles/s3_error_test.dir/tests/s3_error_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/s3_error_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
