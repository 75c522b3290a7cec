file(REMOVE_RECURSE
  "libcell_uploader_lib.a"
)
