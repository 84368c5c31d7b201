# One static library per folder. Sources are found by globbing so that a new
# file needs no edit of a shared list. A folder with no sources yet becomes an
# interface library, so dependents can link it all the same.
#
# Public headers live in include/Engine/<Library>/. A library sees the header
# folders of itself and of the engine libraries it depends on, directly or
# through them, and no other: an include that goes up a layer does not build.
# The rule is made real by a per-library include root of symbolic links; the
# engine layers are listed in FROSTMERE_ENGINE_LAYERS.
function(frostmere_library NAME)
  cmake_parse_arguments(ARG "" "DIR" "DEPENDS;PRIVATE_DEPENDS;EXCLUDE_DIRS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
       ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c ${ARG_DIR}/*.cc)
  # A subfolder that is a library of its own.
  foreach(_x ${ARG_EXCLUDE_DIRS})
    list(FILTER _sources EXCLUDE REGEX "^${ARG_DIR}/${_x}/")
  endforeach()

  # The layers this library may include: itself and those below it.
  set(_layers ${NAME})
  foreach(_dep ${ARG_DEPENDS} ${ARG_PRIVATE_DEPENDS})
    get_property(_below GLOBAL PROPERTY FROSTMERE_LAYERS_${_dep})
    list(APPEND _layers ${_below})
  endforeach()
  list(REMOVE_DUPLICATES _layers)
  set_property(GLOBAL PROPERTY FROSTMERE_LAYERS_${NAME} ${_layers})
  set(_root ${CMAKE_BINARY_DIR}/layers/${NAME})
  file(REMOVE_RECURSE ${_root})
  set(_root_dirs)
  foreach(_layer ${_layers})
    if(_layer IN_LIST FROSTMERE_ENGINE_LAYERS)
      file(MAKE_DIRECTORY ${_root}/Engine)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/include/Engine/${_layer} ${_root}/Engine/${_layer} SYMBOLIC)
      set(_root_dirs ${_root})
    endif()
  endforeach()

  if(_sources)
    add_library(${NAME} STATIC ${_sources})
    target_link_libraries(${NAME} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    target_include_directories(${NAME} PRIVATE ${ARG_DIR} PUBLIC ${_root_dirs})
  else()
    add_library(${NAME} INTERFACE)
    target_link_libraries(${NAME} INTERFACE ${ARG_DEPENDS})
    target_include_directories(${NAME} INTERFACE ${_root_dirs})
  endif()
endfunction()

# A GoogleTest executable made of every .cpp in the calling folder, registered
# with CTest as a whole ("<NAME>.whole": one process runs every test in a
# shuffled order, where state one test leaves behind shows) and test by test
# (label "<NAME>.alone", one process each; scripts/test.sh leaves these out, as
# the whole runs hold the same tests). A suite with SHARDS n > 1 is run whole as n
# processes instead ("<NAME>.whole.1" ... ".whole.n", each a share of the
# tests), so its share of a parallel run is not one long process; COST, in
# seconds, lets CTest start the long runs first.
# RESOURCES are "NAME|TYPE|FILE[|ID]" entries for it alone, PROGRAM_RESOURCES
# embeds the program's own resources as well. Every test runs with its own
# FROSTMERE_HOME in a temporary directory (see tests/common/TestMain.cpp).
#
# Test sources are compiled with FROSTMERE_TEST_FLAGS after the build type's
# (the engine keeps its optimisation) and, when FROSTMERE_TEST_PCH is on, share
# one precompiled header of GoogleTest, the standard library and the platform
# headers; a test that runs past its limit names itself before CTest stops it.
set(FROSTMERE_TEST_FLAGS "-O0" CACHE STRING "Compile options of the test sources, after the build type's")
set(FROSTMERE_TEST_TIMEOUT 1500 CACHE STRING "Seconds one test may run")
set(FROSTMERE_SUITE_TIMEOUT 3600 CACHE STRING "Seconds a whole test binary may run")
set(FROSTMERE_TEST_SHUFFLE_SEED 1 CACHE STRING "Seed of the whole runs' test order (0: a new order every run)")
separate_arguments(FROSTMERE_TEST_FLAGS_LIST UNIX_COMMAND "${FROSTMERE_TEST_FLAGS}")

# ccache caches compiles that use a precompiled header only when told to.
# Every test source is compiled with -pthread, as the shared header is.
function(frostmere_test_compile_setup TARGET)
  target_compile_options(${TARGET} PRIVATE ${FROSTMERE_TEST_FLAGS_LIST} -pthread)
  if(FROSTMERE_CCACHE_LAUNCHER AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL FROSTMERE_CCACHE_LAUNCHER)
    set_target_properties(${TARGET} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${FROSTMERE_CCACHE}")
  endif()
endfunction()

# The test sources share one precompiled header: it halves their compile
# from cold. ccache still serves this checkout's repeated compiles; another
# checkout's precompiled header is a file the cache cannot match, so there
# FROSTMERE_TEST_PCH=OFF lets each test source be found in the cache.
option(FROSTMERE_TEST_PCH "Test sources share one precompiled header" ON)

function(frostmere_test_pch)
  if(NOT FROSTMERE_TEST_PCH)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/tests/frostmere_test_pch.cpp "")
  add_library(frostmere_test_pch STATIC ${CMAKE_BINARY_DIR}/tests/frostmere_test_pch.cpp)
  target_link_libraries(frostmere_test_pch PRIVATE frostmere_test_main GTest::gmock)
  frostmere_test_compile_setup(frostmere_test_pch)
  # Compiled like the test executables that reuse it.
  target_compile_options(frostmere_test_pch PRIVATE -fPIE)
  target_precompile_headers(frostmere_test_pch PRIVATE
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>
    <boost/function.hpp> <gmock/gmock.h> <gtest/gtest.h> <windows.h> <d3dx9.h>)
endfunction()

function(frostmere_test_suite NAME)
  cmake_parse_arguments(ARG "PROGRAM_RESOURCES" "SHARDS;COST" "LIBS;RESOURCES;SOURCES" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${NAME} ${_sources} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} frostmere_test_main GTest::gmock)
  frostmere_test_compile_setup(${NAME})
  if(FROSTMERE_TEST_PCH)
    target_precompile_headers(${NAME} REUSE_FROM frostmere_test_pch)
  endif()
  if(ARG_PROGRAM_RESOURCES)
    frostmere_embed_resources(${NAME} PROGRAM ${ARG_RESOURCES})
  else()
    frostmere_embed_resources(${NAME} ${ARG_RESOURCES})
  endif()
  # A little below CTest's limit, so that the test binary speaks first.
  math(EXPR _testLimit "${FROSTMERE_TEST_TIMEOUT} - 30")
  math(EXPR _suiteLimit "${FROSTMERE_SUITE_TIMEOUT} - 30")
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${NAME}.alone TIMEOUT ${FROSTMERE_TEST_TIMEOUT}
                                  ENVIRONMENT FROSTMERE_TEST_TIME_LIMIT=${_testLimit})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  set(_whole ${NAME} --gtest_shuffle --gtest_random_seed=${FROSTMERE_TEST_SHUFFLE_SEED})
  if(ARG_SHARDS EQUAL 1)
    add_test(NAME ${NAME}.whole COMMAND ${_whole})
    set(_runs ${NAME}.whole)
  else()
    set(_runs)
    foreach(_i RANGE 1 ${ARG_SHARDS})
      math(EXPR _index "${_i} - 1")
      add_test(NAME ${NAME}.whole.${_i} COMMAND ${_whole})
      set_tests_properties(${NAME}.whole.${_i} PROPERTIES ENVIRONMENT
                           "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_index}")
      list(APPEND _runs ${NAME}.whole.${_i})
    endforeach()
  endif()
  math(EXPR _cost "${ARG_COST} / ${ARG_SHARDS}")
  set_tests_properties(${_runs} PROPERTIES LABELS "${NAME};whole" TIMEOUT ${FROSTMERE_SUITE_TIMEOUT} COST ${_cost})
  set_property(TEST ${_runs} APPEND PROPERTY ENVIRONMENT FROSTMERE_TEST_TIME_LIMIT=${_suiteLimit})
endfunction()
