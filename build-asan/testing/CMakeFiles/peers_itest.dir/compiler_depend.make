# Empty compiler generated dependencies file for peers_itest.
# This may be replaced when dependencies are built.
