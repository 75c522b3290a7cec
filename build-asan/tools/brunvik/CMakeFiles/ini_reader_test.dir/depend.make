# Empty dependencies file for ini_reader_test.
# This may be replaced when dependencies are built.
