# CMAKE generated file: DO NOT EDIT!
# Timestamp file for compiler generated dependencies management for cell_index_bench.
