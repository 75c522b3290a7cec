# Empty dependencies file for s3_provider_itest.
# This may be replaced when dependencies are built.
