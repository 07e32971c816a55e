# What `cmake --install` puts where, and the Debian package cpack makes of it:
# the programs, their manual pages, the example scenes and the thumbnailer.
include(GNUInstallDirs)

install(TARGETS kelver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelver-import)
  install(TARGETS kelver-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelver/examples)

# The thumbnailer: kelver-thumbnail beside kelver (it runs the kelver-import
# beside it), and the freedesktop.org entry that names it to file managers.
if(TARGET kelver-thumbnail)
  install(TARGETS kelver-thumbnail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelver.thumbnailer
          DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
endif()

# The pages are written by hand; the build puts the version in and
# compresses them as Debian keeps manual pages.
find_program(GZIP gzip REQUIRED)
set(man_pages)
set(man_page_names kelver kelver-import)
if(TARGET kelver-thumbnail)
  list(APPEND man_page_names kelver-thumbnail)
endif()
foreach(page ${man_page_names})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- The desktop: opening files from a file manager ----
# The entry runs `kelver FILE go`, so a file opened shows at once; it names
# the mesh types the converter reads that the MIME database knows, and the
# scene files' own type, which kelver.xml gives to *.scene. The icons are
# drawn by kelver itself (scripts/icon).
set(KELVER_ICON_SIZES 16 22 24 32 48 64 128 256)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelver.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelver-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME kelver.xml)
foreach(size ${KELVER_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kelver.png)
endforeach()

# ---- The package's documents: copyright, and the changelog compressed as
# Debian keeps it (a native package's changelog.gz) ----
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                   COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintainer: the author of the newest commit, or without a repository
# the one who signed the changelog's newest entry.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 "--format=%an <%ae>"
                OUTPUT_VARIABLE KELVER_MAINTAINER OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT KELVER_MAINTAINER)
  file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog signed REGEX "^ -- ")
  list(GET signed 0 signed)
  string(REGEX REPLACE "^ -- ([^>]*>).*" "\\1" KELVER_MAINTAINER "${signed}")
endif()

set(CPACK_PACKAGE_NAME kelver)
set(CPACK_PACKAGE_VENDOR "kelver")
set(CPACK_PACKAGE_CONTACT "${KELVER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows a triangle mesh as a lit, turning solid on a 320x200 screen")
# (Lines of at most 80 characters, as Debian wants them.)
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "kelver shows a triangle mesh as a lit, turning solid on a 320x200,\n"
       "256-colour screen, drawn by a software rasteriser of its own, in a window,\n"
       "in a terminal or headless. kelver-import converts mesh files (OBJ, STL,\n"
       "PLY, glTF, ...) into its scene files, and kelver-thumbnail draws them as\n"
       "thumbnails for file managers.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Depends: from the libraries the programs link (libpng, assimp,
# meshoptimizer, the C++ runtime). SDL2 is loaded only when a window is
# wanted, so it is a recommendation: without it kelver runs in a terminal
# or headless.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
set(CPACK_STRIP_FILES ON)
include(CPack)
