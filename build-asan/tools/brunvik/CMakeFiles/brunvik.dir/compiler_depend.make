# Empty compiler generated dependencies file for brunvik.
# This may be replaced when dependencies are built.
