# Raw-data resources embedded into an executable.
#
# frostmere_add_resource(NAME <name> TYPE <type> FILE <path> [ID <number>] [DEPENDS <targets>])
#   registers one resource for the program. TYPE is RCDATA (RT_RCDATA) or a
#   custom type text such as CONTROLFILE. With ID the resource is numbered and
#   NAME is only used for the generated symbol.
#
# frostmere_embed_resources(<target> [PROGRAM] [<entry> ...])
#   links the given entries into <target>, and with PROGRAM all the program's
#   resources too.
#   Extra entries are "NAME|TYPE|FILE" or "NAME|TYPE|FILE|ID".
#
# The bytes are placed with .incbin, so they are read in place at run time.

define_property(GLOBAL PROPERTY FROSTMERE_RESOURCES
  BRIEF_DOCS "program resources" FULL_DOCS "NAME|TYPE|FILE|ID entries")
define_property(GLOBAL PROPERTY FROSTMERE_RESOURCE_DEPENDS
  BRIEF_DOCS "targets producing resources" FULL_DOCS "generator targets")

function(frostmere_add_resource)
  cmake_parse_arguments(ARG "" "NAME;TYPE;FILE;ID" "DEPENDS" ${ARGN})
  if(NOT ARG_TYPE)
    set(ARG_TYPE RCDATA)
  endif()
  get_filename_component(_file ${ARG_FILE} ABSOLUTE)
  set_property(GLOBAL APPEND PROPERTY FROSTMERE_RESOURCES
               "${ARG_NAME}|${ARG_TYPE}|${_file}|${ARG_ID}")
  if(ARG_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY FROSTMERE_RESOURCE_DEPENDS ${ARG_DEPENDS})
  endif()
endfunction()

# Every file of a folder as an RCDATA resource named like the file.
function(frostmere_add_resource_dir DIR)
  file(GLOB _files CONFIGURE_DEPENDS ${DIR}/*)
  foreach(_f ${_files})
    if(NOT IS_DIRECTORY ${_f})
      get_filename_component(_n ${_f} NAME)
      if(NOT _n STREQUAL "CMakeLists.txt")
        frostmere_add_resource(NAME ${_n} TYPE RCDATA FILE ${_f})
      endif()
    endif()
  endforeach()
endfunction()

function(frostmere_embed_resources TARGET)
  # The work is done by frostmere_finalize_resources at the end of the top
  # level, once every folder has added its resources.
  cmake_parse_arguments(ARG "PROGRAM" "" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY FROSTMERE_EMBEDDING_TARGETS ${TARGET})
  set_property(TARGET ${TARGET} PROPERTY FROSTMERE_EXTRA_RESOURCES "${ARG_UNPARSED_ARGUMENTS}")
  set_property(TARGET ${TARGET} PROPERTY FROSTMERE_PROGRAM_RESOURCES ${ARG_PROGRAM})
  target_link_libraries(${TARGET} PRIVATE platform_win32)
endfunction()

function(frostmere_finalize_resources)
  get_property(_common GLOBAL PROPERTY FROSTMERE_RESOURCES)
  get_property(_deps GLOBAL PROPERTY FROSTMERE_RESOURCE_DEPENDS)
  get_property(_targets GLOBAL PROPERTY FROSTMERE_EMBEDDING_TARGETS)
  foreach(_t ${_targets})
    get_property(_extra TARGET ${_t} PROPERTY FROSTMERE_EXTRA_RESOURCES)
    get_property(_program TARGET ${_t} PROPERTY FROSTMERE_PROGRAM_RESOURCES)
    set(_entries "")
    if(_program)
      set(_entries ${_common})
    endif()
    foreach(_e ${_extra})
      # Extra entries name files relative to the folder that declared them.
      string(REPLACE "|" ";" _parts "${_e}")
      list(GET _parts 2 _f)
      get_target_property(_srcdir ${_t} SOURCE_DIR)
      get_filename_component(_f ${_f} ABSOLUTE BASE_DIR ${_srcdir})
      list(REMOVE_AT _parts 2)
      list(INSERT _parts 2 ${_f})
      list(LENGTH _parts _n)
      if(_n LESS 4)
        list(APPEND _parts "")
      endif()
      string(REPLACE ";" "|" _e "${_parts}")
      list(APPEND _entries "${_e}")
    endforeach()
    get_target_property(_bindir ${_t} BINARY_DIR)
    set(_out ${_bindir}/${_t}_resources)
    set(_files "")
    foreach(_e ${_entries})
      string(REPLACE "|" ";" _parts "${_e}")
      list(GET _parts 2 _f)
      list(APPEND _files ${_f})
    endforeach()
    string(REPLACE ";" "\n" _text "${_entries}")
    file(WRITE ${_out}.list "${_text}\n")
    # Generated now: the table depends only on the list; changed file
    # contents reach the object through OBJECT_DEPENDS.
    set(LIST ${_out}.list)
    set(OUT ${_out})
    # A target's name may hold characters a symbol cannot ("frostmere-settings").
    string(MAKE_C_IDENTIFIER ${_t} SYMBOL)
    include(${CMAKE_SOURCE_DIR}/cmake/GenerateResources.cmake)
    target_sources(${_t} PRIVATE ${_out}.S ${_out}.cpp)
    set_source_files_properties(${_out}.S TARGET_DIRECTORY ${_t}
      PROPERTIES OBJECT_DEPENDS "${_files}")
    if(_deps)
      add_dependencies(${_t} ${_deps})
    endif()
  endforeach()
endfunction()
