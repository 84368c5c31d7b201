# Writes the checkout's revision to OUTPUT, touching the file only when it changes.
set(_hash "")
find_program(_git git)
if(_git)
  execute_process(COMMAND ${_git} -C ${SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE _hash OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    set(_hash "")
  endif()
endif()
set(_old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
endif()
if(NOT _old STREQUAL _hash OR NOT EXISTS ${OUTPUT})
  file(WRITE ${OUTPUT} "${_hash}")
endif()
