# The soak of the example server (-i -x): malformed connections of every
# kind soak.py makes, every tenth a valid openssl s_client one, on
# 127.0.0.1. 1000 connections here; run it longer by hand with
#   /usr/bin/python3 tests/examples/server/soak.py --server build/default/server --root . --connections 10000
# Under sanitizers the memory bound is off: their quarantine grows it.
if(TARGET server AND TIRN_PYTHON)
  set(soak_args)
  if(TIRN_SANITIZE)
    set(soak_args --max-growth-kib -1)
  endif()
  add_test(NAME server_soak COMMAND ${TIRN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/soak.py
    --server $<TARGET_FILE:server> --root ${CMAKE_SOURCE_DIR} --connections 1000 ${soak_args})
  set_tests_properties(server_soak PROPERTIES LABELS interop TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
