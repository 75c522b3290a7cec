# Empty compiler generated dependencies file for cloud_http.
# This may be replaced when dependencies are built.
