# CMake generated Testfile for 
# Source directory: /work/main/cloud/s3
# Build directory: /work/main/build-asan/cloud/s3
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(s3_endpoint_test "/work/main/build-asan/bin/s3_endpoint_test")
set_tests_properties(s3_endpoint_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/s3/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/s3/CMakeLists.txt;0;")
add_test(s3_error_test "/work/main/build-asan/bin/s3_error_test")
set_tests_properties(s3_error_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/s3/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/s3/CMakeLists.txt;0;")
add_test(s3_logging_test "/work/main/build-asan/bin/s3_logging_test")
set_tests_properties(s3_logging_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/s3/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/s3/CMakeLists.txt;0;")
add_test(s3_retry_test "/work/main/build-asan/bin/s3_retry_test")
set_tests_properties(s3_retry_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/s3/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/s3/CMakeLists.txt;0;")
add_test(s3_sigv4_test "/work/main/build-asan/bin/s3_sigv4_test")
set_tests_properties(s3_sigv4_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/s3/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/s3/CMakeLists.txt;0;")
add_test(s3_xml_test "/work/main/build-asan/bin/s3_xml_test")
set_tests_properties(s3_xml_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/s3/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/s3/CMakeLists.txt;0;")
add_test(s3_client_itest "/work/main/build-asan/bin/s3_client_itest")
set_tests_properties(s3_client_itest PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" FIXTURES_REQUIRED "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;64;zorv_test;/work/main/cloud/s3/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/s3/CMakeLists.txt;0;")
