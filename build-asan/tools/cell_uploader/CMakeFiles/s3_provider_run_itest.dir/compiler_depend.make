# Empty compiler generated dependencies file for s3_provider_run_itest.
# This may be replaced when dependencies are built.
