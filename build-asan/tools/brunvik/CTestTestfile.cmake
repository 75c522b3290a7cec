# CMake generated Testfile for 
# Source directory: /work/main/tools/brunvik
# Build directory: /work/main/build-asan/tools/brunvik
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(cli_test "/work/main/build-asan/bin/cli_test")
set_tests_properties(cli_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/tools/brunvik/CMakeLists.txt;16;zorv_component_tests;/work/main/tools/brunvik/CMakeLists.txt;0;")
add_test(config_test "/work/main/build-asan/bin/config_test")
set_tests_properties(config_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/tools/brunvik/CMakeLists.txt;16;zorv_component_tests;/work/main/tools/brunvik/CMakeLists.txt;0;")
add_test(ini_reader_test "/work/main/build-asan/bin/ini_reader_test")
set_tests_properties(ini_reader_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/tools/brunvik/CMakeLists.txt;16;zorv_component_tests;/work/main/tools/brunvik/CMakeLists.txt;0;")
add_test(path_mapping_test "/work/main/build-asan/bin/path_mapping_test")
set_tests_properties(path_mapping_test PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;60;zorv_test;/work/main/tools/brunvik/CMakeLists.txt;16;zorv_component_tests;/work/main/tools/brunvik/CMakeLists.txt;0;")
add_test(azure_transfer_itest "/work/main/build-asan/bin/azure_transfer_itest")
set_tests_properties(azure_transfer_itest PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" FIXTURES_REQUIRED "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;64;zorv_test;/work/main/tools/brunvik/CMakeLists.txt;16;zorv_component_tests;/work/main/tools/brunvik/CMakeLists.txt;0;")
add_test(s3_transfer_itest "/work/main/build-asan/bin/s3_transfer_itest")
set_tests_properties(s3_transfer_itest PROPERTIES  ENVIRONMENT "ZORV_PEERS_FILE=/work/main/build-asan/peers/peers.env;ZORV_BUILD_DIR=/work/main/build-asan;ZORV_SOURCE_DIR=/work/main" FIXTURES_REQUIRED "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;41;add_test;/work/main/CMakeLists.txt;64;zorv_test;/work/main/tools/brunvik/CMakeLists.txt;16;zorv_component_tests;/work/main/tools/brunvik/CMakeLists.txt;0;")
