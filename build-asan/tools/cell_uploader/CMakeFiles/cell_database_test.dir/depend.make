# Empty dependencies file for cell_database_test.
# This may be replaced when dependencies are built.
