# Empty dependencies file for zorv_testing.
# This may be replaced when dependencies are built.
