file(REMOVE_RECURSE
  "libbench_layer_util.a"
)
