# libdeflate for the Windows builds of the host and nimbra.exe: Debian's source package of libdeflate
# (the Makefile fetches it with `apt-get source`, the version the Linux build links), compiled here with
# the cross compiler, so that both sides deflate the PNG files they write with the same code. Defines
# nimbra_libdeflate, as host/CMakeLists.txt does from the system's library for the native build.

if(NOT EXISTS "${NIMBRA_LIBDEFLATE_SOURCE}/libdeflate.h"
   OR NOT EXISTS "${NIMBRA_LIBDEFLATE_SOURCE}/lib/deflate_compress.c")
    message(FATAL_ERROR "NIMBRA_LIBDEFLATE_SOURCE (${NIMBRA_LIBDEFLATE_SOURCE}) is not libdeflate's source; "
                        "`make windows` fetches it")
endif()

# The library's own sources, as its Makefile lists them.
set(libdeflate_sources adler32.c crc32.c deflate_compress.c deflate_decompress.c gzip_compress.c
    gzip_decompress.c utils.c zlib_compress.c zlib_decompress.c arm/cpu_features.c x86/cpu_features.c)
list(TRANSFORM libdeflate_sources PREPEND "${NIMBRA_LIBDEFLATE_SOURCE}/lib/")
add_library(nimbra_libdeflate STATIC ${libdeflate_sources})
# Built as its makers build it: C99, without this project's warning options.
set_target_properties(nimbra_libdeflate PROPERTIES C_STANDARD 99 COMPILE_OPTIONS "")
target_include_directories(nimbra_libdeflate PRIVATE ${NIMBRA_LIBDEFLATE_SOURCE})
target_include_directories(nimbra_libdeflate SYSTEM INTERFACE ${NIMBRA_LIBDEFLATE_SOURCE})
