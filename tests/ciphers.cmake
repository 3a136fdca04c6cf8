# The stand-alone cipher objects: their tests link the objects themselves,
# and each may refer by name to nothing but the calls it builds on.
foreach(object aead_chacha_poly cbc_oneshot)
  target_link_libraries(test_${object} PRIVATE ${CMAKE_BINARY_DIR}/${object}.o tirnssl)
  add_dependencies(test_${object} ${object})
endforeach()

set(TIRN_AEAD_CHACHA_POLY_CALLS tc_Chacha_SetKey tc_Chacha_SetIV tc_Chacha_Process tc_Poly1305SetKey
    tc_Poly1305Update tc_Poly1305Final tc_Poly1305_Pad tc_Poly1305_EncodeSizes)
tirn_symbol_test(aead_chacha_poly ALLOW ${TIRN_AEAD_CHACHA_POLY_CALLS} EXACT ${TIRN_AEAD_CHACHA_POLY_CALLS})
set(TIRN_CBC_ONESHOT_CALLS tc_AesInit tc_AesSetKey tc_AesCbcEncrypt tc_AesCbcDecrypt tc_AesFree)
tirn_symbol_test(cbc_oneshot ALLOW ${TIRN_CBC_ONESHOT_CALLS} EXACT ${TIRN_CBC_ONESHOT_CALLS})

# The ARMv8 Crypto Extensions path of AES, cross-built and run under
# user-mode emulation; skipped where the cross tools are missing.
add_test(NAME aes_aarch64_paths
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/scripts/cross_aes.sh ${CMAKE_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/cross aarch64-linux-gnu-g++ qemu-aarch64-static)
set_tests_properties(aes_aarch64_paths PROPERTIES SKIP_RETURN_CODE 77 LABELS cross)

# Constant-time check of the portable AES and GHASH under valgrind memcheck
# with keys and data marked undefined. Built from the AES sources without
# sanitizers (valgrind cannot run instrumented code), so it runs in every
# preset; skipped when valgrind or its header is missing.
set(TIRN_AES_SOURCES symcipher/aes.cpp symcipher/aes_portable.cpp symcipher/aes_x86.cpp symcipher/aes_arm.cpp base/cpu.cpp)
list(TRANSFORM TIRN_AES_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/crypto/)
add_executable(aes_ct_check ${CMAKE_CURRENT_SOURCE_DIR}/aes/aes_ct_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/hex.cpp ${TIRN_AES_SOURCES})
target_include_directories(aes_ct_check PRIVATE ${CMAKE_SOURCE_DIR}/crypto/include ${CMAKE_SOURCE_DIR}/crypto
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
# valgrind 3.19 cannot read clang's default DWARF 5.
set_property(TARGET aes_ct_check PROPERTY COMPILE_OPTIONS ${TIRN_WARNINGS} -O2 -fno-sanitize=all
  $<$<CXX_COMPILER_ID:Clang>:-gdwarf-4>)
set_property(TARGET aes_ct_check PROPERTY LINK_OPTIONS "")
tirn_library_flags(aes_ct_check)
add_test(NAME aes_constant_time
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/bigint/run_ct_check.sh $<TARGET_FILE:aes_ct_check>)
set_tests_properties(aes_constant_time PROPERTIES SKIP_RETURN_CODE 77 LABELS constant-time)
