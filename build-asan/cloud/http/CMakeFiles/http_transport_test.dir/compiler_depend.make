# Empty compiler generated dependencies file for http_transport_test.
# This may be replaced when dependencies are built.
