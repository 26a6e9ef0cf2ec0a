# Cross build for Windows x86-64 with Debian's mingw-w64 (posix thread model, for std::thread).
# The result is one static executable that needs no DLL beyond those of Windows itself.
#
# Used by `make windows`, which also passes where the target's OpenSSL and the host's
# credential tool are (see the Makefile).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AUTOLOGIN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${AUTOLOGIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AUTOLOGIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${AUTOLOGIN_MINGW_TRIPLET}-windres)

# Libraries and headers come from the target's tree only; programs run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${AUTOLOGIN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later: the API level Asio is built against.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Asio's sockets and OpenSSL's certificate store and entropy. A cache entry, because CMake's
# Windows-GNU platform module overwrites a plain variable of this name.
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-lmswsock -lws2_32 -lcrypt32 -lgdi32 -luser32 -ladvapi32 -lkernel32"
    CACHE STRING "Windows system libraries every executable links" FORCE)
