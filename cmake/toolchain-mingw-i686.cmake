# Cross build for Windows with the MinGW-w64 compilers of Debian's
# g++-mingw-w64-i686 package.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAVIX_MINGW_PREFIX i686-w64-mingw32)
# The win32 thread model: the library needs no threads, and the POSIX model
# would pull in libwinpthread-1.dll.
find_program(CMAKE_C_COMPILER NAMES ${TAVIX_MINGW_PREFIX}-gcc-win32
  ${TAVIX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVIX_MINGW_PREFIX}-g++-win32
  ${TAVIX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TAVIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
