# Empty compiler generated dependencies file for s3_xml_test.
# This may be replaced when dependencies are built.
