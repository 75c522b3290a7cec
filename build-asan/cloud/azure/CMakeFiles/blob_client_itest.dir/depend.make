# Empty dependencies file for blob_client_itest.
# This may be replaced when dependencies are built.
