# libpng for the Windows builds of the host and nimbra.exe: Debian's source package of libpng (the
# Makefile fetches it with `apt-get source`, the same upstream version as the Linux build's libpng-dev),
# compiled here with the cross compiler, against the static zlib of Debian's MinGW package
# (libz-mingw-w64-dev). Both sides thus encode PNG files with the same code and the same zlib.
# Defines PNG::PNG, as find_package(PNG) does for the native build, from NIMBRA_LIBPNG_SOURCE.

if(NOT EXISTS "${NIMBRA_LIBPNG_SOURCE}/png.h"
   OR NOT EXISTS "${NIMBRA_LIBPNG_SOURCE}/scripts/pnglibconf.h.prebuilt")
    message(FATAL_ERROR "NIMBRA_LIBPNG_SOURCE (${NIMBRA_LIBPNG_SOURCE}) is not libpng's source; "
                        "`make windows` fetches it")
endif()

# The static library, so that nimbra.exe needs no zlib1.dll.
find_library(NIMBRA_ZLIB_STATIC NAMES libz.a REQUIRED)
find_path(NIMBRA_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(nimbra_zlib STATIC IMPORTED)
set_target_properties(nimbra_zlib PROPERTIES IMPORTED_LOCATION ${NIMBRA_ZLIB_STATIC}
                      INTERFACE_INCLUDE_DIRECTORIES ${NIMBRA_ZLIB_INCLUDE})

# libpng's default configuration, with the zlib version filled in as its configure script does.
file(READ "${NIMBRA_ZLIB_INCLUDE}/zlib.h" zlib_header)
if(NOT zlib_header MATCHES "#define ZLIB_VERNUM (0x[0-9a-fA-F]+)")
    message(FATAL_ERROR "${NIMBRA_ZLIB_INCLUDE}/zlib.h does not give ZLIB_VERNUM")
endif()
file(READ "${NIMBRA_LIBPNG_SOURCE}/scripts/pnglibconf.h.prebuilt" pnglibconf)
string(REPLACE "#define PNG_ZLIB_VERNUM 0 /* unknown */" "#define PNG_ZLIB_VERNUM ${CMAKE_MATCH_1}"
       pnglibconf "${pnglibconf}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/libpng/pnglibconf.h CONTENT "${pnglibconf}" @ONLY)

set(libpng_sources png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c
    pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)
list(TRANSFORM libpng_sources PREPEND "${NIMBRA_LIBPNG_SOURCE}/")
add_library(nimbra_libpng STATIC ${libpng_sources})
# libpng's own code, built as its makers build it: without this project's warning options.
set_target_properties(nimbra_libpng PROPERTIES C_STANDARD 99 COMPILE_OPTIONS "")
target_include_directories(nimbra_libpng SYSTEM PUBLIC ${NIMBRA_LIBPNG_SOURCE} ${CMAKE_BINARY_DIR}/libpng)
target_link_libraries(nimbra_libpng PUBLIC nimbra_zlib)
add_library(PNG::PNG ALIAS nimbra_libpng)
