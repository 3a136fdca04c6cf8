# The layering: no crypto unit includes a TLS header (and the check itself
# catches each way of doing so).
add_test(NAME layering COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_layering.sh ${CMAKE_SOURCE_DIR})
add_test(NAME layering_self_test
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_layering.sh --self-test ${CMAKE_CURRENT_BINARY_DIR}/layering)
set_tests_properties(layering layering_self_test PROPERTIES LABELS layering)
