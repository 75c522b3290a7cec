# Empty dependencies file for cell_uploader_lib.
# This may be replaced when dependencies are built.
