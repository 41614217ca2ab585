# `cmake --install` of the tools into a fresh prefix: the manual pages come
# with the program. -DBUILD=<build folder> -DPREFIX=<empty folder>
# -DPAGES=<the pages' file names, ;-separated> -DMANDIR=<relative man dir>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  --component tools RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(page IN LISTS PAGES)
  if(NOT EXISTS ${PREFIX}/${MANDIR}/man1/${page})
    file(REMOVE_RECURSE ${PREFIX})
    message(FATAL_ERROR "not installed: ${MANDIR}/man1/${page}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
