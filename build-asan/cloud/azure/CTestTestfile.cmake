# CMake generated Testfile for 
# Source directory: /work/main/cloud/azure
# Build directory: /work/main/build-asan/cloud/azure
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(blob_base64_test "/work/main/build-asan/bin/blob_base64_test")
set_tests_properties(blob_base64_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_connection_string_test "/work/main/build-asan/bin/blob_connection_string_test")
set_tests_properties(blob_connection_string_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_request_failed_test "/work/main/build-asan/bin/blob_request_failed_test")
set_tests_properties(blob_request_failed_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_retry_test "/work/main/build-asan/bin/blob_retry_test")
set_tests_properties(blob_retry_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_shared_key_test "/work/main/build-asan/bin/blob_shared_key_test")
set_tests_properties(blob_shared_key_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_transfer_test "/work/main/build-asan/bin/blob_transfer_test")
set_tests_properties(blob_transfer_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_url_test "/work/main/build-asan/bin/blob_url_test")
set_tests_properties(blob_url_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_xml_test "/work/main/build-asan/bin/blob_xml_test")
set_tests_properties(blob_xml_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
add_test(blob_client_itest "/work/main/build-asan/bin/blob_client_itest")
set_tests_properties(blob_client_itest PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" FIXTURES_REQUIRED "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;64;zorv_test;/work/main/cloud/azure/CMakeLists.txt;4;zorv_component_tests;/work/main/cloud/azure/CMakeLists.txt;0;")
