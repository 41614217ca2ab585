# Cross build for Windows with the MinGW-w64 compilers of Debian's
# g++-mingw-w64-x86-64 package.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVIX_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model, whose C++ runtime has std::mutex (GoogleTest of the
# Windows unit tests needs it). Its threads library is linked in statically,
# so Tavix.dll still needs no MinGW runtime DLL.
find_program(CMAKE_C_COMPILER NAMES ${TAVIX_MINGW_PREFIX}-gcc-posix
  ${TAVIX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVIX_MINGW_PREFIX}-g++-posix
  ${TAVIX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TAVIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
