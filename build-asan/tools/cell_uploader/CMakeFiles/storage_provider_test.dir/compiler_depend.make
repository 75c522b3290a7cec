# Empty compiler generated dependencies file for storage_provider_test.
# This may be replaced when dependencies are built.
