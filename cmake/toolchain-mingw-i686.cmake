# Cross build for Windows with the MinGW-w64 compilers of Debian's
# g++-mingw-w64-i686 package.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVIX_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
