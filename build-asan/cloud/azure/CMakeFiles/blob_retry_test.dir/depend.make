# Empty dependencies file for blob_retry_test.
# This may be replaced when dependencies are built.
