# RSA: the constant-time check of the decryption decoders under valgrind,
# built from the crypto sources without sanitizers so that it runs under
# every preset; it skips when valgrind or its headers are missing.
find_program(TIRN_VALGRIND valgrind)
include(CheckIncludeFileCXX)
check_include_file_cxx(valgrind/memcheck.h TIRN_HAVE_MEMCHECK_H)
if(TIRN_VALGRIND AND TIRN_HAVE_MEMCHECK_H)
  add_executable(rsa_ct_check ${CMAKE_CURRENT_SOURCE_DIR}/rsa/rsa_ct_check.cpp ${TIRN_CRYPTO_SOURCES})
  target_include_directories(rsa_ct_check PRIVATE ${CMAKE_SOURCE_DIR}/crypto/include ${CMAKE_SOURCE_DIR}/crypto)
  target_compile_options(rsa_ct_check PRIVATE -fno-sanitize=all
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_property(TARGET rsa_ct_check PROPERTY LINK_OPTIONS "")
  target_link_libraries(rsa_ct_check PRIVATE Threads::Threads)
  add_test(NAME rsa_constant_time
    COMMAND ${TIRN_VALGRIND} -q --error-exitcode=1 --track-origins=yes $<TARGET_FILE:rsa_ct_check>)
else()
  add_test(NAME rsa_constant_time
    COMMAND sh -c "echo 'valgrind or valgrind/memcheck.h missing: constant-time check skipped'; exit 77")
endif()
set_tests_properties(rsa_constant_time PROPERTIES SKIP_RETURN_CODE 77 LABELS constant-time)

# OpenSSL as the peer, both ways, through a test-only command line.
add_executable(rsa_cli ${CMAKE_CURRENT_SOURCE_DIR}/rsa/rsa_cli.cpp)
target_include_directories(rsa_cli PRIVATE ${CMAKE_SOURCE_DIR}/crypto)
target_link_libraries(rsa_cli PRIVATE tirnssl)
add_test(NAME rsa_openssl_interop
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/rsa/rsa_openssl.sh $<TARGET_FILE:rsa_cli>)
set_tests_properties(rsa_openssl_interop PROPERTIES SKIP_RETURN_CODE 77 LABELS interop)

# The engine tests once more under memcheck, where uninitialised records and
# stray reads show; not with sanitizers, which valgrind cannot run.
if(TIRN_VALGRIND AND NOT TIRN_SANITIZE)
  add_test(NAME rsa_memcheck COMMAND ${TIRN_VALGRIND} -q --error-exitcode=1 $<TARGET_FILE:test_rsa>)
  set_tests_properties(rsa_memcheck PROPERTIES LABELS memcheck)
endif()
