# Constant-time check of the CBC record HMAC with the key, the record and
# the content length marked undefined.
tirn_constant_time_test(record_mac SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_mac_ct_check.cpp)
if(TARGET record_mac_ct_check)
  target_include_directories(record_mac_ct_check PRIVATE ${CMAKE_SOURCE_DIR}/tls)
endif()
