# Big integers: the differential check against Python's integers runs a
# test-only CLI over batches of random and boundary operands per family.
add_executable(bigint_cli ${CMAKE_CURRENT_SOURCE_DIR}/bigint/bigint_cli.cpp)
target_include_directories(bigint_cli PRIVATE ${CMAKE_SOURCE_DIR}/crypto)
target_link_libraries(bigint_cli PRIVATE tirnssl)

set(TIRN_BIGINT_DIFF ${CMAKE_CURRENT_SOURCE_DIR}/bigint/bigint_diff.py)
# tirn_bigint_diff(<family> <cases> [portable]): the portable form runs the
# CLI with the accelerated kernels off.
function(tirn_bigint_diff family cases)
  set(name bigint_diff_${family})
  set(extra)
  if(ARGN)
    set(name ${name}_portable)
    set(extra --portable --seed 2)
  endif()
  add_test(NAME ${name}
    COMMAND ${TIRN_PYTHON} ${TIRN_BIGINT_DIFF} --cli $<TARGET_FILE:bigint_cli>
            --family ${family} --cases ${cases} ${extra})
  set_tests_properties(${name} PROPERTIES LABELS differential)
endfunction()

if(TIRN_PYTHON)
  tirn_bigint_diff(addsub 6000)
  tirn_bigint_diff(muldiv 6000)
  tirn_bigint_diff(mont 5000)
  tirn_bigint_diff(inv 2000)
  tirn_bigint_diff(exp 3000)
  foreach(family muldiv mont exp)
    tirn_bigint_diff(${family} 1500 portable)
  endforeach()
else()
  message(STATUS "python3 not found: big-integer differential tests not registered")
endif()

# bigint_helpers.o may name only the byte and text conversions and the random
# generator (memset may stay as the compiler's own).
set(TIRN_BIGINT_HELPERS_CALLS mp_unsigned_bin_size mp_to_unsigned_bin mp_toradix tc_RNG_GenerateBlock)
tirn_symbol_test(bigint_helpers ALLOW ${TIRN_BIGINT_HELPERS_CALLS} EXACT ${TIRN_BIGINT_HELPERS_CALLS} memset)

# The object linked on its own with a stub random generator.
set(helpers_object ${CMAKE_BINARY_DIR}/bigint_helpers.o)
set_source_files_properties(${helpers_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_executable(bigint_helpers_standalone ${CMAKE_CURRENT_SOURCE_DIR}/bigint/helpers_standalone.cpp
  ${helpers_object})
add_dependencies(bigint_helpers_standalone bigint_helpers)
target_link_libraries(bigint_helpers_standalone PRIVATE tirnssl GTest::gtest_main)
gtest_discover_tests(bigint_helpers_standalone DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS unit)

# Constant-time check: the secret-exponent, inverse and selection paths under
# valgrind memcheck with the secrets marked undefined. Built from the
# sources without sanitizers (valgrind cannot run instrumented code), so it
# runs in every preset; skipped when valgrind is missing.
add_executable(bigint_ct_check ${CMAKE_CURRENT_SOURCE_DIR}/bigint/ct_check.cpp
  ${CMAKE_SOURCE_DIR}/crypto/bigint/bigint.cpp ${CMAKE_SOURCE_DIR}/crypto/bigint/bigint_mont.cpp ${CMAKE_SOURCE_DIR}/crypto/bigint/bigint_exp.cpp
  ${CMAKE_SOURCE_DIR}/crypto/bigint/bigint_inverse.cpp ${CMAKE_SOURCE_DIR}/crypto/bigint/bigint_ifma.cpp
  ${CMAKE_SOURCE_DIR}/crypto/bigint/bigint_helpers.cpp ${CMAKE_SOURCE_DIR}/crypto/base/cpu.cpp
  ${CMAKE_SOURCE_DIR}/crypto/base/memory.cpp)
target_include_directories(bigint_ct_check PRIVATE ${CMAKE_SOURCE_DIR}/crypto/include ${CMAKE_SOURCE_DIR}/crypto)
# valgrind 3.19 cannot read clang's default DWARF 5.
set_property(TARGET bigint_ct_check PROPERTY COMPILE_OPTIONS ${TIRN_WARNINGS} -O2 -fno-sanitize=all
  $<$<CXX_COMPILER_ID:Clang>:-gdwarf-4>)
set_property(TARGET bigint_ct_check PROPERTY LINK_OPTIONS "")
tirn_library_flags(bigint_ct_check)
add_test(NAME bigint_constant_time
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/bigint/run_ct_check.sh $<TARGET_FILE:bigint_ct_check>)
set_tests_properties(bigint_constant_time PROPERTIES SKIP_RETURN_CODE 77 LABELS constant-time TIMEOUT 600)
