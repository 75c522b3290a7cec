# Empty dependencies file for blob_base64_test.
# This may be replaced when dependencies are built.
