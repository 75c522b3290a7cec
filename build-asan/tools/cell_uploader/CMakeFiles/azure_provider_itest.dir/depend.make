# Empty dependencies file for azure_provider_itest.
# This may be replaced when dependencies are built.
