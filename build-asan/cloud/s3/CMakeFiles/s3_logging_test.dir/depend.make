# Empty dependencies file for s3_logging_test.
# This may be replaced when dependencies are built.
