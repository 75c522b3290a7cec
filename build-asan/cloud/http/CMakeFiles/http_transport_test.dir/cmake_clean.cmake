file(REMOVE_RECURSE
  "../../bin/http_transport_test"
  "../../bin/http_transport_test.pdb"
  "CMakeFiles/http_transport_test.dir/tests/http_transport_test.cpp.o"
  "CMakeFiles/http_transport_test.dir/tests/http_transport_test.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/http_transport_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
