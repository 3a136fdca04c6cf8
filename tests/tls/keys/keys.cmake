# Constant-time check of the CBC record HMAC under valgrind memcheck, built
# from the digest sources without sanitizers (valgrind cannot run
# instrumented code), so it runs in every preset; skipped when valgrind or
# its header is missing.
set(TIRN_RECORD_MAC_CT_SOURCES sha1.cpp sha256.cpp sha512.cpp sha_x86.cpp sha_arm.cpp cpu.cpp)
list(TRANSFORM TIRN_RECORD_MAC_CT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/crypto/)
add_executable(record_mac_ct_check ${CMAKE_CURRENT_LIST_DIR}/record_mac_ct_check.cpp
  ${TIRN_RECORD_MAC_CT_SOURCES})
target_include_directories(record_mac_ct_check PRIVATE ${CMAKE_SOURCE_DIR}/crypto/include
  ${CMAKE_SOURCE_DIR}/crypto ${CMAKE_SOURCE_DIR}/tls)
set_property(TARGET record_mac_ct_check PROPERTY COMPILE_OPTIONS ${TIRN_WARNINGS} -O2 -fno-sanitize=all
  $<$<CXX_COMPILER_ID:Clang>:-gdwarf-4>)
set_property(TARGET record_mac_ct_check PROPERTY LINK_OPTIONS "")
tirn_library_flags(record_mac_ct_check)
add_test(NAME record_mac_constant_time
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/bigint/run_ct_check.sh $<TARGET_FILE:record_mac_ct_check>)
set_tests_properties(record_mac_constant_time PROPERTIES SKIP_RETURN_CODE 77 LABELS constant-time)
