file(REMOVE_RECURSE
  "libbrunvik_lib.a"
)
