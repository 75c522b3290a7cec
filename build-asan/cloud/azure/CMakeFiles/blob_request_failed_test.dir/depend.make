# Empty dependencies file for blob_request_failed_test.
# This may be replaced when dependencies are built.
