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

# Constant-time check of the portable AES and GHASH with keys and data
# marked undefined.
tirn_constant_time_test(aes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/aes/aes_ct_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/hex.cpp)
target_include_directories(aes_ct_check PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
