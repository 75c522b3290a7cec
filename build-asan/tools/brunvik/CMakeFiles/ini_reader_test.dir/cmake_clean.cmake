file(REMOVE_RECURSE
  "../../bin/ini_reader_test"
  "../../bin/ini_reader_test.pdb"
  "CMakeFiles/ini_reader_test.dir/tests/ini_reader_test.cpp.o"
  "CMakeFiles/ini_reader_test.dir/tests/ini_reader_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/ini_reader_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
