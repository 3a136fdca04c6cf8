# Elliptic curves: the constant-time check of the secret-scalar paths.
tirn_constant_time_test(ecc SOURCES ${CMAKE_CURRENT_LIST_DIR}/ecc_ct.cpp)
