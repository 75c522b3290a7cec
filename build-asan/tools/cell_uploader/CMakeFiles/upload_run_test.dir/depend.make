# Empty dependencies file for upload_run_test.
# This may be replaced when dependencies are built.
