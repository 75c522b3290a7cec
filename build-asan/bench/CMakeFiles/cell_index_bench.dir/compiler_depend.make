# Empty compiler generated dependencies file for cell_index_bench.
# This may be replaced when dependencies are built.
