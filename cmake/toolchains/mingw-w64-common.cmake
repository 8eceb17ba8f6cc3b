# What both Windows toolchains share: Debian's mingw-w64 compilers for the
# triple that the including file sets in _qv_triple.
set(CMAKE_C_COMPILER   ${_qv_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qv_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_qv_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_qv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libgcc, libstdc++ and winpthread linked in: no DLL to put beside a program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs of the build (the tests, gtest's discovery) run under Wine, in a
# prefix of the build folder.
get_filename_component(_qv_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_qv_root}/scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
