# ZYN_SOURCE_DATE_EPOCH: the one date that generated files (the man pages, the package's
# changelog) carry, so that two builds of the same sources are the same byte for byte.
# SOURCE_DATE_EPOCH of the environment when given, else the time of the checked-out
# commit, else 0 for sources without their history.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(ZYN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(ZYN_SOURCE_DATE_EPOCH 0)
  find_program(ZYN_GIT git)
  if(ZYN_GIT AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND ${ZYN_GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
    if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(ZYN_SOURCE_DATE_EPOCH ${commit_time})
    endif()
  endif()
endif()
