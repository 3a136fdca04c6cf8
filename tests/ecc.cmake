# Elliptic curves: the constant-time check of the secret-scalar paths runs a
# small program under valgrind (skipped when valgrind is missing, and in
# sanitizer builds, which valgrind cannot run).
find_program(TIRN_VALGRIND valgrind)
add_executable(ecc_ct ${CMAKE_CURRENT_SOURCE_DIR}/ecc/ecc_ct.cpp)
target_include_directories(ecc_ct PRIVATE ${CMAKE_SOURCE_DIR}/crypto)
target_link_libraries(ecc_ct PRIVATE tirnssl)
if(TIRN_VALGRIND AND NOT TIRN_SANITIZE)
  add_test(NAME ecc_constant_time
    COMMAND ${TIRN_VALGRIND} --quiet --error-exitcode=1 --track-origins=yes $<TARGET_FILE:ecc_ct>)
  set_tests_properties(ecc_constant_time PROPERTIES LABELS constant_time)
else()
  message(STATUS "valgrind missing or sanitizer build: ECC constant-time test not registered")
endif()
