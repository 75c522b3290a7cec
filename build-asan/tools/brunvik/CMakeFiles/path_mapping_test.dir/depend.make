# Empty dependencies file for path_mapping_test.
# This may be replaced when dependencies are built.
