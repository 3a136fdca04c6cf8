# The example server's tests run the program itself (skipped when the
# examples are not built); the tests of the helpers both programs share link
# their unit, built here when the examples are off.
if(NOT TARGET tirn_example_common)
  add_library(tirn_example_common STATIC ${CMAKE_SOURCE_DIR}/examples/server/example_common.cpp)
  target_include_directories(tirn_example_common PUBLIC ${CMAKE_SOURCE_DIR}/examples/server)
  target_link_libraries(tirn_example_common PUBLIC tirnssl)
endif()
target_link_libraries(test_example_common PRIVATE tirn_example_common)

foreach(t test_server_cli test_server_peers)
  if(TARGET ${t})
    # example_common.h: the limits the programs and their tests share
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/examples/server)
    if(TARGET server)
      target_compile_definitions(${t} PRIVATE TIRN_SERVER_BIN="$<TARGET_FILE:server>")
      add_dependencies(${t} server)
    endif()
  endif()
endforeach()
