
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/cloud/http/curl_transport.cpp" "cloud/http/CMakeFiles/cloud_http.dir/curl_transport.cpp.o" "gcc" "cloud/http/CMakeFiles/cloud_http.dir/curl_transport.cpp.o.d"
  "/work/main/cloud/http/file_body_posix.cpp" "cloud/http/CMakeFiles/cloud_http.dir/file_body_posix.cpp.o" "gcc" "cloud/http/CMakeFiles/cloud_http.dir/file_body_posix.cpp.o.d"
  "/work/main/cloud/http/http.cpp" "cloud/http/CMakeFiles/cloud_http.dir/http.cpp.o" "gcc" "cloud/http/CMakeFiles/cloud_http.dir/http.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
