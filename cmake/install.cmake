# What `cmake --install` puts where, and the Debian package cpack makes of it:
# the two programs, their manual pages and the example scenes.
include(GNUInstallDirs)

install(TARGETS kelver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelver-import)
  install(TARGETS kelver-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelver/examples)

# The pages are written by hand; the build puts the version in and
# compresses them as Debian keeps manual pages.
find_program(GZIP gzip REQUIRED)
set(man_pages)
foreach(page kelver kelver-import)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME kelver)
set(CPACK_PACKAGE_VENDOR "kelver")
set(CPACK_PACKAGE_CONTACT "kelver developers <kelver@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows a triangle mesh as a lit, turning solid on a 320x200 screen")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "kelver shows a triangle mesh as a lit, turning solid on a 320x200, 256-colour screen, "
       "drawn by a software rasteriser of its own, in a window, in a terminal or headless. "
       "kelver-import converts mesh files (OBJ, STL, PLY, glTF, ...) into its scene files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Depends: from the libraries the programs link (libpng, giflib, assimp,
# meshoptimizer, the C++ runtime). SDL2 is loaded only when a window is
# wanted, so it is a recommendation: without it kelver runs in a terminal
# or headless.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
set(CPACK_STRIP_FILES ON)
include(CPack)
