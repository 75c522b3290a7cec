# Empty dependencies file for azure_transfer_itest.
# This may be replaced when dependencies are built.
