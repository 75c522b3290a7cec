# Empty compiler generated dependencies file for s3_client_itest.
# This may be replaced when dependencies are built.
