# Warning and language flags shared by every target of the project.
set(TIRN_WARNINGS -Wall -Wextra -Wshadow -Wformat=2 -Wundef)
if(TIRN_WERROR)
  list(APPEND TIRN_WARNINGS -Werror)
endif()
add_compile_options(${TIRN_WARNINGS})

# valgrind 3.19 cannot read clang's default DWARF 5 (the memcheck and
# constant-time tests run programs with debug info under it).
set(TIRN_DEBUG_FORMAT $<$<CXX_COMPILER_ID:Clang>:-fdebug-default-version=4>)
add_compile_options(${TIRN_DEBUG_FORMAT})

# Compressed debug sections: four build trees with a few hundred test
# programs each fit in a third of the disk they took uncompressed.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz TIRN_HAVE_GZ)
if(TIRN_HAVE_GZ)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

if(TIRN_SANITIZE)
  set(TIRN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${TIRN_SANITIZER_FLAGS})
  add_link_options(${TIRN_SANITIZER_FLAGS})
endif()

# Coverage for libFuzzer and the sanitizers in every unit; the fuzz targets
# add the fuzzer runtime when they link.
if(TIRN_FUZZ)
  set(TIRN_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${TIRN_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# The library has a C interface and never throws: no exceptions, no RTTI.
function(tirn_library_flags target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()
