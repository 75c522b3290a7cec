# Empty dependencies file for blob_connection_string_test.
# This may be replaced when dependencies are built.
