# CMake generated Testfile for 
# Source directory: /work/main/cloud/http
# Build directory: /work/main/build-asan/cloud/http
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(http_transport_test "/work/main/build-asan/bin/http_transport_test")
set_tests_properties(http_transport_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/http/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/http/CMakeLists.txt;0;")
add_test(transport_stress_itest "/work/main/build-asan/bin/transport_stress_itest")
set_tests_properties(transport_stress_itest PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" FIXTURES_REQUIRED "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;64;zorv_test;/work/main/cloud/http/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/http/CMakeLists.txt;0;")
