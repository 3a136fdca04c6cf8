# The ARMv8 Crypto Extensions path of AES, cross-built and run under
# user-mode emulation; skipped where the cross tools are missing.
add_test(NAME aes_aarch64_paths
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/cross_aes.sh ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/aes_paths.cpp
          ${CMAKE_CURRENT_BINARY_DIR}/cross aarch64-linux-gnu-g++ qemu-aarch64-static)
set_tests_properties(aes_aarch64_paths PROPERTIES SKIP_RETURN_CODE 77 LABELS cross)

# Constant-time check of the portable AES and GHASH with keys and data
# marked undefined.
tirn_constant_time_test(aes SOURCES ${CMAKE_CURRENT_LIST_DIR}/aes_ct_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/hex.cpp)
