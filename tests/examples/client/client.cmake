# The example client's tests run the program itself, against the example
# server, OpenSSL's and GnuTLS's servers and small Python peers (skipped
# when the examples are not built).
foreach(t test_client_cli test_client_peers test_client_starttls)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../server)
    target_compile_definitions(${t} PRIVATE
      TIRN_CLIENT_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}"
      TIRN_LOOPBACK_BIND_SO="${CMAKE_CURRENT_BINARY_DIR}/interop/loopback_bind.so")
    add_dependencies(${t} interop_loopback_bind)
    if(TARGET client)
      target_compile_definitions(${t} PRIVATE TIRN_CLIENT_BIN="$<TARGET_FILE:client>")
      add_dependencies(${t} client)
    endif()
    if(TARGET server)
      target_compile_definitions(${t} PRIVATE TIRN_SERVER_BIN="$<TARGET_FILE:server>")
      add_dependencies(${t} server)
    endif()
  endif()
endforeach()
