# Empty compiler generated dependencies file for s3_transfer_itest.
# This may be replaced when dependencies are built.
