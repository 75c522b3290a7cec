# CMake generated Testfile for 
# Source directory: /work/main/testing
# Build directory: /work/main/build-asan/testing
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(peers_itest "/work/main/build-asan/bin/peers_itest")
set_tests_properties(peers_itest PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" FIXTURES_REQUIRED "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/testing/CMakeLists.txt;10;zorv_test;/work/main/testing/CMakeLists.txt;0;")
add_test(support_test "/work/main/build-asan/bin/support_test")
set_tests_properties(support_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/testing/CMakeLists.txt;11;zorv_test;/work/main/testing/CMakeLists.txt;0;")
