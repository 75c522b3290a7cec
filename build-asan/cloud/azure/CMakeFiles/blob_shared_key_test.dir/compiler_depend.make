# Empty compiler generated dependencies file for blob_shared_key_test.
# This may be replaced when dependencies are built.
