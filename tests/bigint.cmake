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
