# Tavix.dll: the module definition, the entry routine, the output names, and
# the settings that let the DLL load and compute alike everywhere.

target_sources(tavix PRIVATE ${PROJECT_SOURCE_DIR}/src/dllmain.cpp)
set_target_properties(tavix PROPERTIES OUTPUT_NAME Tavix PREFIX "")

set(TAVIX_DEF_FILE ${PROJECT_SOURCE_DIR}/src/tavix.def)
if(NOT MSVC AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit MinGW: GNU ld matches the names of a module definition exactly, and
  # the __stdcall symbols carry their argument size ("Tavix_AD@20"). Write the
  # decorated names and let --kill-at export them undecorated. The import
  # library that ld writes then lacks the decorations too, so dlltool writes
  # it again from the same names: decorated symbols, as a C client of tavix.h
  # refers to them, importing the undecorated exports. Every argument of the
  # exports is 32 bits wide; a (void) list has none.
  file(READ ${TAVIX_DEF_FILE} def_text)
  file(READ ${PROJECT_SOURCE_DIR}/include/tavix.h header_text)
  string(REGEX MATCHALL "Tavix_[A-Za-z_]+[ \t]+@[0-9]+" entries "${def_text}")
  set(decorated "LIBRARY Tavix\nEXPORTS\n")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^(Tavix_[A-Za-z_]+)[ \t]+(@[0-9]+)$" _ "${entry}")
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    string(REGEX MATCH "TAVIX_CALL ${name}\\(([^)]*)\\)" _ "${header_text}")
    if(NOT CMAKE_MATCH_0)
      message(FATAL_ERROR "${name} of tavix.def is not declared in tavix.h")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" params)
    if(params STREQUAL "void" OR params STREQUAL "")
      set(bytes 0)
    else()
      string(REGEX MATCHALL "," commas "${params}")
      list(LENGTH commas args)
      math(EXPR bytes "4 * (${args} + 1)")
    endif()
    string(APPEND decorated "  ${name}@${bytes} ${ordinal}\n")
  endforeach()
  set(TAVIX_DEF_FILE ${PROJECT_BINARY_DIR}/tavix-stdcall.def)
  file(CONFIGURE OUTPUT ${TAVIX_DEF_FILE} CONTENT "${decorated}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/tavix.def ${PROJECT_SOURCE_DIR}/include/tavix.h)
  target_link_options(tavix PRIVATE -Wl,--kill-at)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${TAVIX_MINGW_PREFIX}-dlltool dlltool
      REQUIRED)
  endif()
  add_custom_command(TARGET tavix POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${TAVIX_DEF_FILE}
      --dllname $<TARGET_FILE_NAME:tavix> --output-lib $<TARGET_LINKER_FILE:tavix>
    VERBATIM)
endif()
target_sources(tavix PRIVATE ${TAVIX_DEF_FILE})

# 32-bit: Tavix_ADV on SSE2, which rounds every step to double, so that its
# bits do not depend on the x87 precision the loading process has set. MSVC
# does so by default; MinGW is told.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND MSVC)
  target_compile_options(tavix PRIVATE /arch:SSE2)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(tavix PRIVATE -msse2 -mfpmath=sse)
endif()
if(NOT MSVC)
  # No MinGW runtime DLLs beside Tavix.dll: the C++ runtime (and the threads
  # library of the POSIX thread model, if it needs any of it) is linked in.
  target_link_options(tavix PRIVATE -static)
endif()

if(BUILD_TESTING AND CMAKE_CROSSCOMPILING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows
    ${PROJECT_BINARY_DIR}/tests/windows)
endif()
