# tirn_relocatable_object(<name> SOURCES <files...> [OPTIONS <flags...>])
#
# Builds <name>.o in the build root with `ld -r` from the given sources. The
# objects are delivered on their own, so they are compiled without
# sanitizers, exceptions, RTTI or stack protector: nothing may pull a runtime
# symbol into their undefined set beyond what the source itself calls.
function(tirn_relocatable_object name)
  cmake_parse_arguments(ARG "" "" "SOURCES;OPTIONS" ${ARGN})
  set(objlib ${name}_units)
  add_library(${objlib} OBJECT ${ARG_SOURCES})
  target_include_directories(${objlib} PRIVATE
    ${CMAKE_SOURCE_DIR}/crypto/include ${CMAKE_SOURCE_DIR}/tls/include
    ${CMAKE_SOURCE_DIR}/crypto ${CMAKE_SOURCE_DIR}/tls)
  target_compile_options(${objlib} PRIVATE
    -O2 -fno-sanitize=all -fno-stack-protector -fno-asynchronous-unwind-tables
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    ${ARG_OPTIONS})
  set(out ${CMAKE_BINARY_DIR}/${name}.o)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_LINKER} -r -o ${out} $<TARGET_OBJECTS:${objlib}>
    DEPENDS $<TARGET_OBJECTS:${objlib}>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking relocatable object ${name}.o")
  add_custom_target(${name} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/tirnssl)
endfunction()
