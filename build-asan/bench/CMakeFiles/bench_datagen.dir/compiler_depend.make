# Empty compiler generated dependencies file for bench_datagen.
# This may be replaced when dependencies are built.
