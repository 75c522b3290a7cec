# Empty dependencies file for zorv_ini.
# This may be replaced when dependencies are built.
