# Big integers: the differential check against Python's integers runs a
# test-only CLI over batches of random and boundary operands per family.
add_executable(bigint_cli ${CMAKE_CURRENT_SOURCE_DIR}/bigint/bigint_cli.cpp)
target_link_libraries(bigint_cli PRIVATE tirnssl)

set(TIRN_BIGINT_DIFF ${CMAKE_CURRENT_SOURCE_DIR}/bigint/bigint_diff.py)
function(tirn_bigint_diff family cases)
  add_test(NAME bigint_diff_${family}
    COMMAND ${TIRN_PYTHON} ${TIRN_BIGINT_DIFF} --cli $<TARGET_FILE:bigint_cli>
            --family ${family} --cases ${cases})
  set_tests_properties(bigint_diff_${family} PROPERTIES LABELS differential)
endfunction()

if(TIRN_PYTHON)
  tirn_bigint_diff(addsub 6000)
  tirn_bigint_diff(muldiv 6000)
else()
  message(STATUS "python3 not found: big-integer differential tests not registered")
endif()
