file(REMOVE_RECURSE
  "CMakeFiles/zorv_ini.dir/ini_reader.cpp.o"
  "CMakeFiles/zorv_ini.dir/ini_reader.cpp.o.d"
  "libzorv_ini.a"
  "libzorv_ini.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/zorv_ini.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
