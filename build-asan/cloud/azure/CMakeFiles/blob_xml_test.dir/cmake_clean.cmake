file(REMOVE_RECURSE
  "../../bin/blob_xml_test"
  "../../bin/blob_xml_test.pdb"
  "CMakeFiles/blob_xml_test.dir/tests/blob_xml_test.cpp.o"
  "CMakeFiles/blob_xml_test.dir/tests/blob_xml_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/blob_xml_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
