# Empty compiler generated dependencies file for azure_provider_run_itest.
# This may be replaced when dependencies are built.
