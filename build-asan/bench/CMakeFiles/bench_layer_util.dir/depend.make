# Empty dependencies file for bench_layer_util.
# This may be replaced when dependencies are built.
