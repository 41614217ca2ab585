# Cross build for Windows with the MinGW-w64 compilers of Debian's
# g++-mingw-w64-x86-64 package.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVIX_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
