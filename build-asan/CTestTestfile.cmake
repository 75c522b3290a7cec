# CMake generated Testfile for 
# Source directory: /work/main
# Build directory: /work/main/build-asan
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test(peers_start "/work/main/testing/peers.sh" "start" "/work/main/build-asan/peers")
set_tests_properties(peers_start PROPERTIES  FIXTURES_SETUP "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;69;add_test;/work/main/CMakeLists.txt;0;")
add_test(peers_stop "/work/main/testing/peers.sh" "stop" "/work/main/build-asan/peers")
set_tests_properties(peers_stop PROPERTIES  FIXTURES_CLEANUP "peers" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;70;add_test;/work/main/CMakeLists.txt;0;")
subdirs("testing")
subdirs("cloud")
subdirs("tools/brunvik")
subdirs("tools/cell_uploader")
subdirs("bench")
