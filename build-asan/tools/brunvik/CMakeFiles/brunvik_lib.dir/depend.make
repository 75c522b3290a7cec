# Empty dependencies file for brunvik_lib.
# This may be replaced when dependencies are built.
