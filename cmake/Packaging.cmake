# The Debian package (cpack -G DEB in a build folder; scripts/package deb):
# the installed tree of cmake/Install.cmake under /usr, its library
# dependencies found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME vellora)
set(CPACK_PACKAGE_VENDOR "Vellora")
set(CPACK_PACKAGE_CONTACT "Vellora developers <vellora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live audio source filter module, its Linux runtime, regsvr and vellora-play")
set(CPACK_PACKAGE_DESCRIPTION "Vellora is an in-process COM server module with one live audio source filter.
This package holds the module (libvellora.so), the stand-in runtime it runs
on (libstandin.so), the headers, pkg-config and CMake files to build
applications with it, regsvr to register it and vellora-play to play it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the package's own libstandin.so.1 here, in the staged tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
