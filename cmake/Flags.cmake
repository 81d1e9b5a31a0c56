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

# Line tables, not full debug information, unless asked for: backtraces and the sanitizers'
# reports need only files, lines and functions, and full information doubles the compile time.
option(QUEL_FULL_DEBUG_INFO "Full debug information (variables and types) instead of line tables" OFF)
if(NOT QUEL_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endif()

# Unity builds: each target compiles its sources in batches, so the headers, templates and inline
# code they share are compiled once per batch instead of once per source (this halves the build
# of the test programs). Names in a source's anonymous namespace are therefore unique within its
# target.
option(QUEL_UNITY "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${QUEL_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# Our code: warnings are errors.
function(quel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter
    # clang (the fuzz flavours) warns of more than gcc, which the tree is held to: fields kept for
    # a record's layout, and named constants not (yet) read.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-unused-private-field -Wno-unused-const-variable>)
endfunction()

# Precompiled headers cut the build (the standard and GoogleTest headers are most of what each
# source parses). Kernel code (the drivers) gets none, so it keeps including only what it uses.
# Each header is precompiled once, by a small target of its own, and every target that uses it
# reuses that one: the compiler refuses a reused header built with other options (-Winvalid-pch
# is an error here), so the owner carries the same warnings and OPTIONS as its users.
option(QUEL_PCH "Precompile the standard and GoogleTest headers for user-mode code and tests" ON)
set(QUEL_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

function(quel_precompiled_headers target header)
  cmake_parse_arguments(ARG "" "" "OPTIONS;LIBS" ${ARGN})
  if(NOT QUEL_PCH)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "quel_pch_${header}" owner)
  if(NOT TARGET ${owner})
    add_library(${owner} OBJECT ${QUEL_PCH_DIR}/PchOwner.cpp)
    target_precompile_headers(${owner} PRIVATE ${QUEL_PCH_DIR}/${header})
    target_link_libraries(${owner} PRIVATE ${ARG_LIBS})
    target_compile_options(${owner} PRIVATE ${ARG_OPTIONS})
    quel_warnings(${owner})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# A library of ours: sources, public include dirs, warnings. USER_MODE: code that runs on the
# user-mode or machine stand-ins (not a kernel driver), which gets the standard headers
# precompiled.
function(quel_library name)
  cmake_parse_arguments(ARG "USER_MODE" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  quel_warnings(${name})
  if(ARG_USER_MODE)
    quel_precompiled_headers(${name} StdHeaders.h)
  endif()
endfunction()

# The fuzz flavour: every library is built with the address and undefined-behaviour sanitizers;
# libFuzzer's coverage hooks go only into the code under test (fuzz/CMakeLists.txt names it), and
# only the fuzz targets link libFuzzer itself.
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
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()
