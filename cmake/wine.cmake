# The CTest fixture "wine": one Wine prefix for all the tests of a run, made
# before the first test that needs it and removed (with every Wine process of
# that prefix) after the last. testing/wine.sh does the work.
function(zorv_wine_fixture prefix_dir)
  add_test(NAME wine_start COMMAND ${CMAKE_SOURCE_DIR}/testing/wine.sh start ${prefix_dir})
  add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/testing/wine.sh stop ${prefix_dir})
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
endfunction()
