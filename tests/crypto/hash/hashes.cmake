# The AArch64 SHA paths: cross-compiled with the digest units and run under
# qemu when both tools are installed (Debian: g++-aarch64-linux-gnu,
# qemu-user-static); skipped otherwise, a failure under CI.
find_program(TIRN_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(TIRN_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(TIRN_AARCH64_CXX AND TIRN_QEMU_AARCH64)
  set(aarch64_check ${CMAKE_CURRENT_BINARY_DIR}/aarch64_sha_check.elf)
  set(aarch64_sources
    ${CMAKE_CURRENT_LIST_DIR}/aarch64_sha_check.cpp
    ${CMAKE_SOURCE_DIR}/crypto/hash/sha1.cpp ${CMAKE_SOURCE_DIR}/crypto/hash/sha256.cpp
    ${CMAKE_SOURCE_DIR}/crypto/hash/sha_arm.cpp ${CMAKE_SOURCE_DIR}/crypto/base/cpu.cpp)
  add_custom_command(OUTPUT ${aarch64_check}
    COMMAND ${TIRN_AARCH64_CXX} -std=c++20 -O2 -static -Wall -Wextra -Werror -fno-exceptions -fno-rtti
            -I${CMAKE_SOURCE_DIR}/crypto -I${CMAKE_SOURCE_DIR}/crypto/include ${aarch64_sources}
            -o ${aarch64_check}
    DEPENDS ${aarch64_sources}
    COMMENT "Cross-compiling the AArch64 SHA check")
  add_custom_target(tirn_aarch64_sha_check ALL DEPENDS ${aarch64_check})
  add_test(NAME aarch64_sha_paths COMMAND ${TIRN_QEMU_AARCH64} -cpu max ${aarch64_check})
else()
  tirn_missing_tool_test(aarch64_sha_paths "aarch64 cross compiler or qemu not found: ARMv8 SHA paths not tested")
endif()
set_tests_properties(aarch64_sha_paths PROPERTIES LABELS unit)
