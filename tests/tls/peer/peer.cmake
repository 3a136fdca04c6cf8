# The test peer the interop rows run against other TLS stacks. It sees only
# the public headers (but for peer_secrets.cpp): one generated header
# includes every one of them (the list the C-header test uses), so a call a
# later header declares is found without touching the peer.
set(peer_headers_src "/* generated: every public header, for the test peer */\n")
foreach(h ${TIRN_PUBLIC_HEADERS})
  string(APPEND peer_headers_src "#include \"${h}\"\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/peer/peer_public_headers.h CONTENT "${peer_headers_src}")

add_executable(tirn_peer ${CMAKE_CURRENT_LIST_DIR}/peer.cpp)
target_include_directories(tirn_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_BINARY_DIR}/peer)
# Only --print-secrets and --sign-wrongly look past the public headers, from a
# file of their own.
add_library(tirn_peer_secrets OBJECT ${CMAKE_CURRENT_LIST_DIR}/peer_secrets.cpp)
target_include_directories(tirn_peer_secrets PRIVATE ${CMAKE_SOURCE_DIR}/crypto ${CMAKE_SOURCE_DIR}/tls)
target_link_libraries(tirn_peer_secrets PRIVATE tirnssl)
target_sources(tirn_peer PRIVATE $<TARGET_OBJECTS:tirn_peer_secrets>)
target_link_libraries(tirn_peer PRIVATE tirnssl)
option(TIRN_PEER_STRICT "Build the test peer without its fallbacks for calls the library lacks" OFF)
if(TIRN_PEER_STRICT)
  target_compile_definitions(tirn_peer PRIVATE TIRN_PEER_STRICT)
endif()
