# What both MinGW-w64 toolchain files share; each sets
# CMAKE_SYSTEM_PROCESSOR and TAVIX_MINGW_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)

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
