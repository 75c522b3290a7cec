# Empty compiler generated dependencies file for transport_stress_itest.
# This may be replaced when dependencies are built.
