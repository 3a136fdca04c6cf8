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
