# Constant-time check of the CBC record HMAC under valgrind memcheck, on the
# shared constant-time build of the crypto layer; it reads the keys unit's
# header-only HMAC from the TLS tree.
tirn_constant_time_test(record_mac SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_mac_ct_check.cpp)
if(TARGET record_mac_ct_check)
  target_include_directories(record_mac_ct_check PRIVATE ${CMAKE_SOURCE_DIR}/tls)
endif()
