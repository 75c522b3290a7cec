# Cross-builds the Windows programs (x86-64) with MinGW-w64's POSIX-threads
# compilers, whose std::thread and std::mutex the upload threads use.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The test executables run under Wine (testing/wine_run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(zorv_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zorv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zorv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${zorv_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${zorv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the cross-built tests through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../testing/wine_run.sh)
