# Interop rows: openssl and gnutls against each other and against the test
# peer, on 127.0.0.1 only. gnutls-serv cannot be told where to listen, so it
# runs with loopback_bind.so preloaded; that object is built with the plain
# C compiler and no project flags, since a sanitizer runtime in it would
# break the uninstrumented program it is loaded into.
add_custom_command(OUTPUT ${TIRN_LOOPBACK_BIND}
  COMMAND ${CMAKE_C_COMPILER} -shared -fPIC -O2 -Wall -Wextra -Werror
          -o ${TIRN_LOOPBACK_BIND} ${CMAKE_CURRENT_LIST_DIR}/loopback_bind.c -ldl
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/loopback_bind.c
  COMMENT "Building loopback_bind.so")
add_custom_target(interop_loopback_bind ALL DEPENDS ${TIRN_LOOPBACK_BIND})

if(TIRN_PYTHON)
  # First of all: what this machine's OpenSSL and GnuTLS can do, asked of
  # them (TIRN_PEER_ABILITIES, which the rows and the C++ peer tests read).
  add_test(NAME peer_abilities
    COMMAND ${TIRN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/abilities.py
            --certs ${CMAKE_SOURCE_DIR}/certs --preload ${TIRN_LOOPBACK_BIND} --json ${TIRN_PEER_ABILITIES}
            --work ${CMAKE_CURRENT_BINARY_DIR}/interop/probes)
  set_tests_properties(peer_abilities PROPERTIES LABELS interop TIMEOUT 120 FIXTURES_SETUP peer_abilities)
  add_test(NAME interop
    COMMAND ${TIRN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run.py
            --certs ${CMAKE_SOURCE_DIR}/certs --peer $<TARGET_FILE:tirn_peer>
            --preload ${TIRN_LOOPBACK_BIND} --abilities ${TIRN_PEER_ABILITIES}
            --work ${CMAKE_CURRENT_BINARY_DIR}/interop/rows)
  set_tests_properties(interop PROPERTIES LABELS interop TIMEOUT 300 FIXTURES_REQUIRED peer_abilities)
  # The rows that use the test peer, run with Python's ssl module standing
  # in for it: checks those rows and the harness whatever the library can do.
  add_test(NAME interop_stand_in
    COMMAND ${TIRN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run.py --only tirn
            --certs ${CMAKE_SOURCE_DIR}/certs --peer ${CMAKE_CURRENT_LIST_DIR}/stand_in_peer.py
            --preload ${TIRN_LOOPBACK_BIND} --abilities ${TIRN_PEER_ABILITIES}
            --work ${CMAKE_CURRENT_BINARY_DIR}/interop/stand_in)
  set_tests_properties(interop_stand_in PROPERTIES LABELS interop TIMEOUT 300 FIXTURES_REQUIRED peer_abilities)
  # The rows again with the peers' abilities taken away (as
  # tests/scripts/without_peer_abilities.sh does for a whole run), so that
  # every machine runs the rows that take a lacking stack's place and skips
  # the rest as impossible; it probes for itself.
  add_test(NAME interop_reduced
    COMMAND ${TIRN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run.py
            --certs ${CMAKE_SOURCE_DIR}/certs --peer $<TARGET_FILE:tirn_peer>
            --preload ${TIRN_LOOPBACK_BIND} --work ${CMAKE_CURRENT_BINARY_DIR}/interop/reduced)
  set_tests_properties(interop_reduced PROPERTIES LABELS interop TIMEOUT 300 ENVIRONMENT
    "TIRN_PEER_OPENSSL_CONF=${CMAKE_CURRENT_LIST_DIR}/openssl-reduced.cnf;TIRN_PEER_GNUTLS_PRIORITY_FILE=${CMAKE_CURRENT_LIST_DIR}/gnutls-reduced.config")
else()
  foreach(name interop interop_stand_in interop_reduced)
    tirn_missing_tool_test(${name} "python3 not found: interop rows not run")
    set_tests_properties(${name} PROPERTIES LABELS interop)
  endforeach()
endif()
