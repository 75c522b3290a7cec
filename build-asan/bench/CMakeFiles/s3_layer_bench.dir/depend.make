# Empty dependencies file for s3_layer_bench.
# This may be replaced when dependencies are built.
