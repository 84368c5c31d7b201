# One static library per folder. Sources are found by globbing so that a new
# file needs no edit of a shared list. A folder with no sources yet becomes an
# interface library, so dependents can link it all the same.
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
  if(_sources)
    add_library(${NAME} STATIC ${_sources})
    target_link_libraries(${NAME} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    target_include_directories(${NAME} PRIVATE ${ARG_DIR})
  else()
    add_library(${NAME} INTERFACE)
    target_link_libraries(${NAME} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# A GoogleTest executable made of every .cpp in the calling folder, registered
# with CTest test by test; RESOURCES are "NAME|TYPE|FILE[|ID]" entries for it
# alone, PROGRAM_RESOURCES embeds the program's own resources as well.
# Every test runs with FROSTMERE_HOME in a fresh
# temporary directory (see tests/common/TestMain.cpp).
function(frostmere_test_suite NAME)
  cmake_parse_arguments(ARG "PROGRAM_RESOURCES" "" "LIBS;RESOURCES;SOURCES" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${NAME} ${_sources} ${ARG_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} frostmere_test_main GTest::gmock)
  if(ARG_PROGRAM_RESOURCES)
    frostmere_embed_resources(${NAME} PROGRAM ${ARG_RESOURCES})
  else()
    frostmere_embed_resources(${NAME} ${ARG_RESOURCES})
  endif()
  gtest_discover_tests(${NAME} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${NAME})
endfunction()
