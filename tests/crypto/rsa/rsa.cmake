# RSA: the constant-time check of the decryption decoders.
tirn_constant_time_test(rsa SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsa_ct_check.cpp)

# OpenSSL as the peer, both ways, through a test-only command line.
add_executable(rsa_cli ${CMAKE_CURRENT_LIST_DIR}/rsa_cli.cpp)
target_include_directories(rsa_cli PRIVATE ${CMAKE_SOURCE_DIR}/crypto)
target_link_libraries(rsa_cli PRIVATE tirnssl)
add_test(NAME rsa_openssl_interop
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/rsa_openssl.sh $<TARGET_FILE:rsa_cli>)
set_tests_properties(rsa_openssl_interop PROPERTIES SKIP_RETURN_CODE 77 LABELS interop)

# The engine tests once more under memcheck, where uninitialised records and
# stray reads show; not in a sanitizer build, whose instrumented code
# valgrind cannot run (the sanitizers watch the same reads there).
if(NOT TIRN_SANITIZE)
  if(TIRN_VALGRIND)
    add_test(NAME rsa_memcheck COMMAND ${TIRN_VALGRIND} -q --error-exitcode=1 $<TARGET_FILE:test_rsa>)
  else()
    tirn_missing_tool_test(rsa_memcheck "valgrind not found: the RSA engine tests not run under memcheck")
  endif()
  set_tests_properties(rsa_memcheck PROPERTIES LABELS memcheck)
endif()
