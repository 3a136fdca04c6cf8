# Elliptic curves: the constant-time check of the secret-scalar paths.
tirn_constant_time_test(ecc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ecc/ecc_ct.cpp)
