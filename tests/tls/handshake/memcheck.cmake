# Whole handshakes under valgrind memcheck: no read of uninitialised memory
# and no lost block, in full and resumed TLS 1.2 handshakes (ECDSA, RSA, a
# client certificate), TLS 1.3 handshakes with and without a client
# certificate and with a retry, the allocation-failure sweep's error paths,
# and the example programs' default run against each other. Not with
# sanitizers, which valgrind cannot run.
if(TIRN_VALGRIND AND NOT TIRN_SANITIZE)
  set(TIRN_MEMCHECK ${TIRN_VALGRIND} -q --error-exitcode=1 --leak-check=full
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect)
  set(rows
    "tls12|test_handshake12|*/EcdheEcdsaAes256Gcm:*/EcdheRsaAes128Gcm:*/EcdsaClientCertificate"
    "tls13|test_tls13_loopback|*/aes128_g23_*"
    "handshake_faults|test_handshake_alloc_faults|*Tls12ResumedClientCert*:*Tls13FullClientCert*")
  foreach(row ${rows})
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 program)
    list(GET row 2 filter)
    add_test(NAME memcheck_${name} COMMAND ${TIRN_MEMCHECK} $<TARGET_FILE:${program}> --gtest_filter=${filter})
    set_tests_properties(memcheck_${name} PROPERTIES LABELS memcheck TIMEOUT 600)
  endforeach()
  if(TARGET server AND TARGET client)
    string(REPLACE ";" " " wrapper "${TIRN_MEMCHECK}")
    add_test(NAME memcheck_example_pair COMMAND bash ${CMAKE_SOURCE_DIR}/examples/run_pair.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(memcheck_example_pair PROPERTIES LABELS memcheck TIMEOUT 600
      ENVIRONMENT "RUN_WRAPPER=${wrapper}")
  endif()
elseif(NOT TIRN_SANITIZE)
  tirn_missing_tool_test(memcheck_handshakes "valgrind not found: handshakes not run under memcheck")
endif()
