# Empty compiler generated dependencies file for s3_sigv4_test.
# This may be replaced when dependencies are built.
