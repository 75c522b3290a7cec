file(REMOVE_RECURSE
  "libzorv_ini.a"
)
