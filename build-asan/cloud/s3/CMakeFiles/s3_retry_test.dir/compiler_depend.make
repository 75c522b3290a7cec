# Empty compiler generated dependencies file for s3_retry_test.
# This may be replaced when dependencies are built.
