# Empty dependencies file for azure_layer_bench.
# This may be replaced when dependencies are built.
