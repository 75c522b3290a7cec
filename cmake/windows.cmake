# The Windows build inside the Linux one: the same sources cross-built with
# cmake/mingw-w64-x86_64.cmake into <build>/windows (by `cmake --build`, as
# one step of it), and the Windows test executables registered here as
# windows_<name>, run under Wine in the prefix of the fixture "wine".
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)

set(ZORV_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)

ExternalProject_Add(windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${ZORV_WINDOWS_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DZORV_TESTS=${ZORV_TESTS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

if(ZORV_TESTS)
  zorv_wine_fixture(${ZORV_WINDOWS_BINARY_DIR}/wine)
endif()

# A Windows test executable of the inner build, run under Wine.
function(zorv_windows_test name)
  cmake_parse_arguments(T "NEEDS_PEERS" "" "" ${ARGN})
  add_test(NAME windows_${name}
           COMMAND ${CMAKE_SOURCE_DIR}/testing/wine_run.sh ${ZORV_WINDOWS_BINARY_DIR}/bin/${name}.exe)
  set(fixtures wine)
  if(T_NEEDS_PEERS)
    list(APPEND fixtures peers)
  endif()
  set_tests_properties(windows_${name} PROPERTIES
    ENVIRONMENT "ZORV_PEERS_FILE=${CMAKE_BINARY_DIR}/peers/peers.env;WINEPREFIX=${ZORV_WINDOWS_BINARY_DIR}/wine;ZORV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZORV_BUILD_DIR=${ZORV_WINDOWS_BINARY_DIR}"
    FIXTURES_REQUIRED "${fixtures}")
endfunction()

# A Linux test that runs the Windows Quindle.exe under Wine as well.
function(zorv_runs_windows_quindle name)
  if(TARGET ${name})
    add_dependencies(${name} windows)
    target_compile_definitions(${name} PRIVATE ZORV_TEST_WINDOWS_PROGRAM=1)
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
endfunction()
