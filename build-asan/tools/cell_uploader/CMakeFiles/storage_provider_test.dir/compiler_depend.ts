# CMAKE generated file: DO NOT EDIT!
# Timestamp file for compiler generated dependencies management for storage_provider_test.
