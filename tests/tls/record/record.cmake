# Constant-time check of the CBC record check (padding, MAC, received-MAC
# extraction) with the decrypted record and the MAC key marked undefined.
# It builds the record-protection and record-MAC units again without
# sanitizers, with the callers they name (the handshake's entries refuse).
set(TIRN_RECORD_CT_SOURCES tls/record/protect12.cpp tls/record/protect13.cpp tls/record/record_write.cpp
    tls/record/alert_policy.cpp tls/record/hooks.cpp tls/record/io_buffers.cpp tls/keys/record_mac.cpp
    tls/keys/transcript.cpp)
list(TRANSFORM TIRN_RECORD_CT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
tirn_constant_time_test(record SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_ct_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/no_handshake.cpp ${TIRN_RECORD_CT_SOURCES})
if(TARGET record_ct_check)
  target_include_directories(record_ct_check PRIVATE ${CMAKE_SOURCE_DIR}/tls ${CMAKE_SOURCE_DIR}/tls/include)
endif()
