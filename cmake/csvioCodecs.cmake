# Finds the compression libraries that csvio reads and writes gzip and zstd files with, both
# optional, and libdeflate, which decompresses a whole gzip file about twice as fast as zlib (used
# beside zlib, never instead of it). Included by the top-level CMakeLists.txt and, once installed,
# by csvioConfig.cmake, so that a consumer of the installed package finds them the same way. Sets
# CSVIO_HAVE_ZLIB, CSVIO_HAVE_ZSTD and CSVIO_HAVE_LIBDEFLATE; the targets are ZLIB::ZLIB,
# csvio::zstd and csvio::deflate. CSVIO_WITH_ZLIB=OFF, CSVIO_WITH_ZSTD=OFF or
# CSVIO_WITH_LIBDEFLATE=OFF leaves a library out even where it is found.

set(CSVIO_HAVE_ZLIB OFF)
if(NOT DEFINED CSVIO_WITH_ZLIB OR CSVIO_WITH_ZLIB)
  find_package(ZLIB QUIET)
  set(CSVIO_HAVE_ZLIB ${ZLIB_FOUND})
endif()

# libzstd: its own CMake package where it ships one (zstd::libzstd since 1.5.6, the _shared and
# _static targets before), else pkg-config, else the library and header by name.
set(CSVIO_HAVE_ZSTD OFF)
if(DEFINED CSVIO_WITH_ZSTD AND NOT CSVIO_WITH_ZSTD)
  # left out
elseif(TARGET csvio::zstd)
  set(CSVIO_HAVE_ZSTD ON)
else()
  set(csvio_zstd_link "")
  find_package(zstd CONFIG QUIET)
  foreach(candidate zstd::libzstd zstd::libzstd_shared zstd::libzstd_static)
    if(NOT csvio_zstd_link AND TARGET ${candidate})
      set(csvio_zstd_link ${candidate})
    endif()
  endforeach()
  if(NOT csvio_zstd_link)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(CSVIO_PC_ZSTD QUIET IMPORTED_TARGET libzstd)
      if(CSVIO_PC_ZSTD_FOUND)
        set(csvio_zstd_link PkgConfig::CSVIO_PC_ZSTD)
      endif()
    endif()
  endif()
  if(NOT csvio_zstd_link)
    find_path(CSVIO_ZSTD_INCLUDE_DIR zstd.h)
    find_library(CSVIO_ZSTD_LIBRARY NAMES zstd libzstd)
    if(CSVIO_ZSTD_INCLUDE_DIR AND CSVIO_ZSTD_LIBRARY)
      set(csvio_zstd_link ${CSVIO_ZSTD_LIBRARY})
    endif()
  endif()
  if(csvio_zstd_link)
    add_library(csvio::zstd INTERFACE IMPORTED GLOBAL)
    set_target_properties(csvio::zstd PROPERTIES INTERFACE_LINK_LIBRARIES "${csvio_zstd_link}")
    if(CSVIO_ZSTD_INCLUDE_DIR)
      set_target_properties(csvio::zstd PROPERTIES
                            INTERFACE_INCLUDE_DIRECTORIES "${CSVIO_ZSTD_INCLUDE_DIR}")
    endif()
    set(CSVIO_HAVE_ZSTD ON)
  endif()
endif()

# libdeflate: its own CMake package where it ships one (1.15 on), else pkg-config, else the library
# and header by name. Only with zlib, which reads what libdeflate does not: streams, ranges, large
# texts.
set(CSVIO_HAVE_LIBDEFLATE OFF)
if(NOT CSVIO_HAVE_ZLIB OR (DEFINED CSVIO_WITH_LIBDEFLATE AND NOT CSVIO_WITH_LIBDEFLATE))
  # left out
elseif(TARGET csvio::deflate)
  set(CSVIO_HAVE_LIBDEFLATE ON)
else()
  set(csvio_deflate_link "")
  find_package(libdeflate CONFIG QUIET)
  foreach(candidate libdeflate::libdeflate_shared libdeflate::libdeflate_static)
    if(NOT csvio_deflate_link AND TARGET ${candidate})
      set(csvio_deflate_link ${candidate})
    endif()
  endforeach()
  if(NOT csvio_deflate_link)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(CSVIO_PC_DEFLATE QUIET IMPORTED_TARGET libdeflate)
      if(CSVIO_PC_DEFLATE_FOUND)
        set(csvio_deflate_link PkgConfig::CSVIO_PC_DEFLATE)
      endif()
    endif()
  endif()
  if(NOT csvio_deflate_link)
    find_path(CSVIO_DEFLATE_INCLUDE_DIR libdeflate.h)
    find_library(CSVIO_DEFLATE_LIBRARY NAMES deflate libdeflate)
    if(CSVIO_DEFLATE_INCLUDE_DIR AND CSVIO_DEFLATE_LIBRARY)
      set(csvio_deflate_link ${CSVIO_DEFLATE_LIBRARY})
    endif()
  endif()
  if(csvio_deflate_link)
    add_library(csvio::deflate INTERFACE IMPORTED GLOBAL)
    set_target_properties(csvio::deflate PROPERTIES INTERFACE_LINK_LIBRARIES "${csvio_deflate_link}")
    if(CSVIO_DEFLATE_INCLUDE_DIR)
      set_target_properties(csvio::deflate PROPERTIES
                            INTERFACE_INCLUDE_DIRECTORIES "${CSVIO_DEFLATE_INCLUDE_DIR}")
    endif()
    set(CSVIO_HAVE_LIBDEFLATE ON)
  endif()
endif()
