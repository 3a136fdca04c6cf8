# The end-to-end constant-time check of the private-key operations and the
# symmetric primitives through their public calls (the stand-alone
# ChaCha20-Poly1305 object is built into it).
tirn_constant_time_test(end_to_end SOURCES ${CMAKE_CURRENT_LIST_DIR}/end_to_end_ct.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/hex.cpp ${CMAKE_SOURCE_DIR}/standalone/aead_chacha_poly.cpp TIMEOUT 900)
