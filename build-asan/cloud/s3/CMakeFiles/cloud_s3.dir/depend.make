# Empty dependencies file for cloud_s3.
# This may be replaced when dependencies are built.
