# What `cmake --install` writes: the archive, the public headers, a CMake
# package (find_package(TirnSSL) gives the imported target TirnSSL::tirnssl)
# and tirnssl.pc. Both packages locate the tree relative to themselves, so
# an installed tree can move.
include(CMakePackageConfigHelpers)
set(TIRN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TirnSSL)

install(TARGETS tirnssl EXPORT TirnSSLTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY crypto/include/ tls/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT TirnSSLTargets NAMESPACE TirnSSL:: DESTINATION ${TIRN_PACKAGE_DIR})
configure_package_config_file(cmake/TirnSSLConfig.cmake.in ${CMAKE_BINARY_DIR}/TirnSSLConfig.cmake
  INSTALL_DESTINATION ${TIRN_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TirnSSLConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TirnSSLConfig.cmake ${CMAKE_BINARY_DIR}/TirnSSLConfigVersion.cmake
        DESTINATION ${TIRN_PACKAGE_DIR})

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TIRN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TIRN_PC_PREFIX "\${pcfiledir}/${up}")
endif()
configure_file(cmake/tirnssl.pc.in ${CMAKE_BINARY_DIR}/tirnssl.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tirnssl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
