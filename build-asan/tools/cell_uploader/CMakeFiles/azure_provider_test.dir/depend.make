# Empty dependencies file for azure_provider_test.
# This may be replaced when dependencies are built.
