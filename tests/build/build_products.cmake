# What the build delivers, checked as a user meets it.

# The archive linked whole into a user's shared object (built once more as
# position-independent code unless the build already is), and a C program
# that calls the library through it. The object may export no unique global
# symbol.
if(CMAKE_POSITION_INDEPENDENT_CODE)
  set(pic_archive tirnssl)
else()
  tirn_library(tirnssl_pic tirncrypt_pic POSITION_INDEPENDENT)
  set(pic_archive tirnssl_pic)
endif()
set(user_dir ${CMAKE_CURRENT_LIST_DIR}/user)
add_library(tirn_user_shared SHARED ${user_dir}/user_shared.c)
target_link_libraries(tirn_user_shared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${pic_archive}>")
add_executable(tirn_user_program ${user_dir}/user_program.c)
target_include_directories(tirn_user_program PRIVATE $<TARGET_PROPERTY:tirnssl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(tirn_user_program PRIVATE tirn_user_shared)
add_test(NAME shared_object_call COMMAND tirn_user_program)
add_test(NAME shared_object_exports
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh ${CMAKE_NM} $<TARGET_FILE:tirn_user_shared>)
set_tests_properties(shared_object_call shared_object_exports PROPERTIES LABELS packaging)

# The installed tree: the user program built through find_package(TirnSSL)
# and through pkg-config, with the build's sanitizer flags when it has them.
string(JOIN " " user_flags ${TIRN_SANITIZER_FLAGS})
add_test(NAME installed_package
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/install_check.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/installed "${CMAKE_GENERATOR}" ${CMAKE_C_COMPILER} ${CMAKE_INSTALL_LIBDIR}
          ${user_dir} "${user_flags}")
set_tests_properties(installed_package PROPERTIES LABELS packaging SKIP_RETURN_CODE 77 TIMEOUT 300)
