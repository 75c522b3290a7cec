# Empty dependencies file for quindle_program_test.
# This may be replaced when dependencies are built.
