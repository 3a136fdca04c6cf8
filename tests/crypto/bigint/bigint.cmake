# Big integers: the differential check against Python's integers runs a
# test-only CLI over batches of random and boundary operands per family.
add_executable(bigint_cli ${CMAKE_CURRENT_LIST_DIR}/bigint_cli.cpp)
target_include_directories(bigint_cli PRIVATE ${CMAKE_SOURCE_DIR}/crypto)
target_link_libraries(bigint_cli PRIVATE tirnssl)

set(TIRN_BIGINT_DIFF ${CMAKE_CURRENT_LIST_DIR}/bigint_diff.py)
# tirn_bigint_diff(<family> <cases> [portable]): the portable form runs the
# CLI with the accelerated kernels off.
function(tirn_bigint_diff family cases)
  set(name bigint_diff_${family})
  set(extra)
  if(ARGN)
    set(name ${name}_portable)
    set(extra --portable --seed 2)
  endif()
  if(NOT TIRN_PYTHON)
    tirn_missing_tool_test(${name} "python3 not found: big-integer differential test not run")
    set_tests_properties(${name} PROPERTIES LABELS differential)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${TIRN_PYTHON} ${TIRN_BIGINT_DIFF} --cli $<TARGET_FILE:bigint_cli>
            --family ${family} --cases ${cases} ${extra})
  set_tests_properties(${name} PROPERTIES LABELS differential)
endfunction()

tirn_bigint_diff(addsub 6000)
tirn_bigint_diff(muldiv 6000)
tirn_bigint_diff(mont 5000)
tirn_bigint_diff(inv 2000)
tirn_bigint_diff(exp 3000)
foreach(family muldiv mont exp)
  tirn_bigint_diff(${family} 1500 portable)
endforeach()

# bigint_helpers.o may name only the byte and text conversions and the random
# generator (memset may stay as the compiler's own).
set(TIRN_BIGINT_HELPERS_CALLS mp_unsigned_bin_size mp_to_unsigned_bin mp_toradix tc_RNG_GenerateBlock)
tirn_symbol_test(bigint_helpers ALLOW ${TIRN_BIGINT_HELPERS_CALLS} EXACT ${TIRN_BIGINT_HELPERS_CALLS} memset)

# The object linked on its own with a stub random generator.
set(helpers_object ${CMAKE_BINARY_DIR}/bigint_helpers.o)
set_source_files_properties(${helpers_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_executable(bigint_helpers_standalone ${CMAKE_CURRENT_LIST_DIR}/helpers_standalone.cpp
  ${helpers_object})
add_dependencies(bigint_helpers_standalone bigint_helpers)
target_link_libraries(bigint_helpers_standalone PRIVATE tirnssl GTest::gtest_main)
gtest_discover_tests(bigint_helpers_standalone DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS unit)

# Constant-time check: the secret-exponent, inverse and selection paths
# with the secret digits marked undefined.
tirn_constant_time_test(bigint SOURCES ${CMAKE_CURRENT_LIST_DIR}/ct_check.cpp TIMEOUT 600)
