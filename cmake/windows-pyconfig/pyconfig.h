/* The interpreter configuration that CPython 3.12's headers need for an
 * extension module of the Windows x64 interpreter (python312.dll, built with
 * MSVC), compiled here with MinGW-w64. CPython ships no such file with its
 * headers: each Windows build carries its own, so this one is kept by hand.
 *
 * tests/test_windows_config.py checks it against the running Windows
 * interpreter: the type sizes, the integer representation and the size of
 * every interpreter structure the modules read.
 */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !defined(__x86_64__)
#  error "this configuration is for 64-bit Windows on x86-64 only"
#endif

/* The platform: Windows NT, 64 bits. */
#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD

/* The interpreter is a DLL: its functions and data are imported with
 * __declspec(dllimport), and PyMODINIT_FUNC exports the module's entry point
 * with __declspec(dllexport). */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* Type sizes of the LLP64 model: long stays 4 bytes, and wchar_t is the
 * 2-byte UTF-16 unit of the Windows API. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define SIZEOF_HKEY 8
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_MAX_ALIGN_T 8

#define HAVE_LONG_LONG 1
#define PY_LONG_LONG long long
#define PYLONG_BITS_IN_DIGIT 30

/* Py_ssize_t is the pointer-sized signed integer. */
typedef long long Py_ssize_t;
#define PY_SSIZE_T_MAX 9223372036854775807LL
#define HAVE_PY_SSIZE_T 1

/* Headers the C library of Windows has; <unistd.h> and the POSIX headers
 * are not used. */
#define HAVE_STDDEF_H 1
#define HAVE_WCHAR_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_DIRECT_H 1
#define HAVE_IO_H 1
#define HAVE_PROCESS_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_ERRNO_H 1
#define HAVE_FCNTL_H 1

/* IEEE 754 doubles, little-endian. */
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* The interpreter's allocator and its standard options, as the release
 * build of python.org has them. */
#define WITH_PYMALLOC 1
#define WITH_DOC_STRINGS 1
#define PLATFORM "win32"

#endif /* Py_CONFIG_H */
