# libFuzzer targets, one per loader.
#
# With FROSTMERE_FUZZ=ON (clang only) every engine and platform library is
# built with -fsanitize=fuzzer-no-link,address,undefined and each target links
# libFuzzer; configure such a build in a directory of its own:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFROSTMERE_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_all
# CTest then runs each target for a short, fixed number of runs over its seeds
# (label "fuzz"); scripts/fuzz.sh runs a longer campaign.
#
# Without the option the same targets build with the usual compiler against a
# small driver that feeds each seed once, and CTest runs them over the seeds
# (label "fuzz_seeds"), so a body never goes stale and no seed crashes;
# FROSTMERE_FUZZ_SEEDS=OFF leaves them out of such a build (scripts/test.sh
# does, as its fuzzing build runs every seed too).
#
# A target is one call in tests/fuzz/CMakeLists.txt:
#   frostmere_fuzz_target(<name> SOURCES <files> LIBS <libraries> [INCLUDES <dirs>]
#                         [MAX_LEN <bytes>] [RUNS <count>] [DICT <file>])
# Its seeds are the files in tests/fuzz/corpus/<name>/; new inputs found by a
# campaign go to <build>/tests/fuzz/corpus/<name>/, never into the source tree.
option(FROSTMERE_FUZZ "Build the libFuzzer targets with clang, address and undefined-behaviour sanitizers" OFF)
option(FROSTMERE_FUZZ_SEEDS "Without FROSTMERE_FUZZ, build the fuzz targets to replay their seeds" ON)

if(FROSTMERE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FROSTMERE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ "
                        "-DCMAKE_C_COMPILER=clang")
  endif()
  set(FROSTMERE_SANITIZERS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                           -fno-omit-frame-pointer)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX,C>:${FROSTMERE_SANITIZERS}>")
  add_link_options(-fsanitize=address,undefined)
endif()

file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "")

define_property(GLOBAL PROPERTY FROSTMERE_FUZZ_TARGETS
  BRIEF_DOCS "fuzz targets" FULL_DOCS "names given to frostmere_fuzz_target")

function(frostmere_fuzz_target NAME)
  if(NOT FROSTMERE_FUZZ AND NOT FROSTMERE_FUZZ_SEEDS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAX_LEN;RUNS;DICT" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 65536)
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  set(_target fuzz_${NAME})
  set(_seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${NAME})
  set(_found ${CMAKE_BINARY_DIR}/tests/fuzz/corpus/${NAME})
  file(MAKE_DIRECTORY ${_found})

  add_executable(${_target} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzSupport.cpp)
  target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_SOURCE_DIR}/tests/common
                                                ${ARG_INCLUDES})
  target_link_libraries(${_target} PRIVATE ${ARG_LIBS} platform_d3dx9 platform_win32)
  frostmere_embed_resources(${_target})
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
  add_dependencies(fuzz_all ${_target})
  set_property(GLOBAL APPEND PROPERTY FROSTMERE_FUZZ_TARGETS ${NAME})

  set(_dict)
  if(ARG_DICT)
    set(_dict -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/${ARG_DICT})
  endif()
  if(FROSTMERE_FUZZ)
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
    add_test(NAME Fuzz.${NAME}
      COMMAND ${_target} -runs=${ARG_RUNS} -seed=1 -max_len=${ARG_MAX_LEN} -timeout=20 -rss_limit_mb=3072
        -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${NAME}- ${_dict} ${_found} ${_seeds})
    set_tests_properties(Fuzz.${NAME} PROPERTIES LABELS fuzz ENVIRONMENT
      LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/fuzz/lsan.supp)
  else()
    target_sources(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    add_test(NAME FuzzSeeds.${NAME} COMMAND ${_target} ${_seeds})
    set_tests_properties(FuzzSeeds.${NAME} PROPERTIES LABELS fuzz_seeds)
  endif()
  # What scripts/fuzz.sh runs: name, program, seeds, found inputs, length limit, dictionary.
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt
       "${NAME}|${CMAKE_CURRENT_BINARY_DIR}/${_target}|${_seeds}|${_found}|${ARG_MAX_LEN}|${_dict}\n")
endfunction()
