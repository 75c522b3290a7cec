# Empty dependencies file for s3_provider_test.
# This may be replaced when dependencies are built.
