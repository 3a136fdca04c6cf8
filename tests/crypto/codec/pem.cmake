# Base64 is delivered as base64.o, which refers to nothing of the library;
# its test links the object itself.
target_link_libraries(test_base64 PRIVATE ${CMAKE_BINARY_DIR}/base64.o tirnssl)
add_dependencies(test_base64 base64)
tirn_symbol_test(base64)
