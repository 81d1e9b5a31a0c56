# Compiler flags for the whole tree; warnings are errors only in our own targets.
if(QUEL_M32)
  add_compile_options(-m32)
  add_link_options(-m32)
endif()

if(QUEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Our code: warnings are errors.
function(quel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter
    # clang (the fuzz flavours) warns of more than gcc, which the tree is held to: fields kept for
    # a record's layout, and named constants not (yet) read.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-unused-private-field -Wno-unused-const-variable>)
endfunction()

# A library of ours: sources, public include dirs, warnings.
function(quel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  quel_warnings(${name})
endfunction()

# The fuzz flavour: every library is built with libFuzzer's coverage hooks and the address and
# undefined-behaviour sanitizers; only the fuzz targets link libFuzzer itself (fuzz/CMakeLists.txt).
# Its coverage variant builds the same code with source-based coverage and no sanitizer, to report
# the lines a corpus reaches.
if(QUEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz flavour needs clang (scripts/configure fuzz chooses it)")
  endif()
  if(QUEL_FUZZ_COVERAGE)
    add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
    add_link_options(-fprofile-instr-generate)
  else()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()
