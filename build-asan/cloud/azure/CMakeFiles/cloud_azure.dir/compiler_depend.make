# Empty compiler generated dependencies file for cloud_azure.
# This may be replaced when dependencies are built.
