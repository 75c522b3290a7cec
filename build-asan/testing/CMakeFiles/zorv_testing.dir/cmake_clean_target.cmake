file(REMOVE_RECURSE
  "libzorv_testing.a"
)
