# Empty dependencies file for s3_endpoint_test.
# This may be replaced when dependencies are built.
