# Cross-compiling for 32-bit Windows (the main Windows target) with Debian's
# mingw-w64. The -posix compilers: the default win32 thread model has no
# std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_qv_triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
