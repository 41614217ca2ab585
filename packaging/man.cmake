# The tools' manual pages, installed by `cmake --install` and in the tools'
# package: tavix(1) from its own command line (the hidden `tavix man`:
# every subcommand and option, the environment, the exit statuses, the
# files), tavix-sim(1) from its --help where help2man is found. Gzipped
# where gzip is, as man finds either.
find_program(TAVIX_HELP2MAN help2man)
find_program(TAVIX_GZIP gzip)
set(TAVIX_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
set(TAVIX_MAN_PAGES)
set(man_suffix "")
set(compress "")
if(TAVIX_GZIP)
  set(man_suffix ".gz")
endif()
function(tavix_man_page page)
  set(out ${TAVIX_MAN_DIR}/${page})
  if(TAVIX_GZIP)
    set(zip COMMAND ${TAVIX_GZIP} -9nf ${out})
  endif()
  add_custom_command(OUTPUT ${out}${man_suffix}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVIX_MAN_DIR}
    ${ARGN}
    ${zip}
    VERBATIM)
  set(TAVIX_MAN_PAGES ${TAVIX_MAN_PAGES} ${out}${man_suffix} PARENT_SCOPE)
endfunction()
tavix_man_page(tavix.1
  COMMAND sh -c "\"$1\" man >\"$2\"" sh $<TARGET_FILE:tavix_cli>
    ${TAVIX_MAN_DIR}/tavix.1
  DEPENDS tavix_cli)
if(TAVIX_HELP2MAN AND TARGET tavix-sim)
  tavix_man_page(tavix-sim.1
    COMMAND ${TAVIX_HELP2MAN} --no-info --no-discard-stderr
      --version-string=${PROJECT_VERSION} --section=1
      "--name=simulated Tavix device on a pseudo-terminal"
      --output=${TAVIX_MAN_DIR}/tavix-sim.1 $<TARGET_FILE:tavix-sim>
    DEPENDS tavix-sim)
else()
  message(STATUS "tavix-sim(1): left out, help2man is missing")
endif()
add_custom_target(tavix_man_pages ALL DEPENDS ${TAVIX_MAN_PAGES})
install(FILES ${TAVIX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT ${TAVIX_TOOLS_COMPONENT})

if(BUILD_TESTING)
  set(pages)
  foreach(p IN LISTS TAVIX_MAN_PAGES)
    get_filename_component(name ${p} NAME)
    list(APPEND pages ${name})
  endforeach()
  add_test(NAME tavix_install_man_pages
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
      -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check "-DPAGES=${pages}"
      -DMANDIR=${CMAKE_INSTALL_MANDIR}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_install.cmake)
  set_tests_properties(tavix_install_man_pages PROPERTIES LABELS packaging)
endif()
