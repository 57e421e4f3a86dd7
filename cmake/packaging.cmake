# make package: a Debian package of what cmake --install puts in place, under /usr. Its
# dependencies are the shared libraries the binaries link, as dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvonia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The karvonia developers")
set(CPACK_PACKAGE_CONTACT "The karvonia developers <karvonia@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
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
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg is only needed for --video.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
include(CPack)
