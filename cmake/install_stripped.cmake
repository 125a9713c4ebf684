# zyn_install_stripped(TARGET DESTINATION COMPONENT): installs a program or shared
# library without its debug information (the build tree keeps it), whatever the build
# type, by cmake --install, make install and cpack alike. DESTINATION is relative to the
# prefix, or absolute.
function(zyn_install_stripped target destination component)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} LIBRARY DESTINATION ${destination}
          COMPONENT ${component})
  if(IS_ABSOLUTE "${destination}")
    set(installed "\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  endif()
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment \"${installed}\"
                               RESULT_VARIABLE zyn_strip_status)
                if(NOT zyn_strip_status EQUAL 0)
                  message(FATAL_ERROR \"could not strip ${installed}\")
                endif()"
          COMPONENT ${component})
endfunction()
