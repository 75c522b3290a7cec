# Empty dependencies file for Quindle.
# This may be replaced when dependencies are built.
