# make package: a Debian package of what cmake --install puts in place, under /usr. Its
# dependencies are the shared libraries the binaries link, as dpkg-shlibdeps finds them, and
# SDL, which the window opens by name when it starts (dpkg-shlibdeps cannot see that): 2.0.12
# is the first with every call the window makes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvonia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(KARVONIA_PACKAGE_MAINTAINER "The karvonia developers <karvonia@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_VENDOR "The karvonia developers")
set(CPACK_PACKAGE_CONTACT "${KARVONIA_PACKAGE_MAINTAINER}")
# Debian's synopsis starts without an article.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "invitation intro on a virtual DOS PC")
# The long description, wrapped as a control file's lines are; an empty line parts paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "An invitation intro of the kind that was made for DOS PCs in the nineties:"
  "flames, big burning letters, a scroller of picture letters with music level"
  "bars, and invitation lines, with a four-channel tracker module played through"
  "a Sound Blaster by the program's own player and mixer."
  ""
  "It runs on a small virtual PC of its own: in a window with sound, or headless"
  "to render a video, the frames and the sound, byte for byte the same on every"
  "machine. karvonia-dat builds the data file from a module of your own and the"
  "installed font, artwork and palette.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps those in /usr/games; the intro is a show to watch.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0 (>= 2.0.12)")
# ffmpeg is only needed for --video.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
include(CPack)

# The changelog and copyright a Debian package's doc folder holds.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/deb/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
karvonia_install_gzipped("${CMAKE_CURRENT_LIST_DIR}/deb/changelog" "${CMAKE_INSTALL_DOCDIR}")
