# Programs are installed stripped (their symbol tables serve the build tree
# only); `cmake --install --strip` does the same.
#
#   frostmere_install_program(TARGET [DESTINATION dir])   default: the bin dir
include(GNUInstallDirs)

function(frostmere_install_program TARGET)
  cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(TARGETS ${TARGET} RUNTIME DESTINATION ${ARG_DESTINATION})
  if(CMAKE_STRIP)
    install(CODE "
      set(_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}/$<TARGET_FILE_NAME:${TARGET}>\")
      if(NOT CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${_installed}\" RESULT_VARIABLE _stripped)
        if(NOT _stripped EQUAL 0)
          message(FATAL_ERROR \"\${_installed} cannot be stripped\")
        endif()
      endif()")
  endif()
endfunction()
