# Empty compiler generated dependencies file for s3_error_test.
# This may be replaced when dependencies are built.
