# Empty dependencies file for blob_url_test.
# This may be replaced when dependencies are built.
