# Cross build for Windows x64 with Debian's MinGW-w64 (GCC, POSIX thread
# model, so the C++ threads library is complete). Used by dev/build-windows:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#         -DVELMAR_WINDOWS_PYTHON=<folder of the headers and libpython312.a>
#
# The modules must load with nothing but python312.dll and the system's own
# DLLs beside them, so libgcc, libstdc++ and winpthread are linked in
# statically; what remains imported is python312.dll, KERNEL32 and the C
# runtime (msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${triple}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The Windows interpreter's development files, prepared by dev/build-windows:
# CPython 3.12's headers with the hand-kept Windows pyconfig.h, and the import
# library of python312.dll. The interpreter itself runs under Wine only, so
# FindPython is given the artefacts, and the top CMakeLists the extension
# tag (VELMAR_TARGET_SOABI), instead of asking the interpreter.
if(VELMAR_WINDOWS_PYTHON)
  set(Python_INCLUDE_DIR ${VELMAR_WINDOWS_PYTHON}/include CACHE PATH "")
  set(Python_LIBRARY ${VELMAR_WINDOWS_PYTHON}/libpython312.a CACHE FILEPATH "")
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELMAR_WINDOWS_PYTHON})
endif()
set(VELMAR_TARGET_SOABI cp312-win_amd64)
