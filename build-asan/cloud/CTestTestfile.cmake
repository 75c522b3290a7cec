# CMake generated Testfile for 
# Source directory: /work/main/cloud
# Build directory: /work/main/build-asan/cloud
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("http")
subdirs("s3")
subdirs("azure")
