# CMAKE generated file: DO NOT EDIT!
# Timestamp file for compiler generated dependencies management for azure_layer_bench.
