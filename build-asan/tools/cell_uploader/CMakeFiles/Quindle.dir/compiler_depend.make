# Empty compiler generated dependencies file for Quindle.
# This may be replaced when dependencies are built.
