# tirn_library(<archive> <crypto objects> [POSITION_INDEPENDENT])
#
# The library from TIRN_CRYPTO_SOURCES and TIRN_TLS_SOURCES. The crypto layer
# is an object library whose include path reaches crypto/ only, so no crypto
# unit can include a TLS header; the archive holds the TLS layer and those
# objects, so users link one archive. POSITION_INDEPENDENT builds both as
# PIC whatever CMAKE_POSITION_INDEPENDENT_CODE says.
function(tirn_library archive crypto)
  cmake_parse_arguments(ARG "POSITION_INDEPENDENT" "" "" ${ARGN})
  add_library(${crypto} OBJECT ${TIRN_CRYPTO_SOURCES})
  target_include_directories(${crypto}
    PUBLIC  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/crypto/include>
    PRIVATE ${CMAKE_SOURCE_DIR}/crypto)
  add_library(${archive} STATIC ${TIRN_TLS_SOURCES} $<TARGET_OBJECTS:${crypto}>)
  target_include_directories(${archive}
    PUBLIC  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/crypto/include>
            $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/tls/include>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_SOURCE_DIR}/crypto ${CMAKE_SOURCE_DIR}/tls)
  target_link_libraries(${archive} PUBLIC Threads::Threads m)
  foreach(target ${crypto} ${archive})
    tirn_library_flags(${target})
    if(ARG_POSITION_INDEPENDENT)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  endforeach()
endfunction()
