# The Debian package: `cpack -G DEB` in the build folder makes zyn_<version>_<arch>.deb
# from the install rules (zyn, its module, the reference and the man page).
set(CPACK_PACKAGE_NAME zyn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZYN CARTREC maintainers <zyn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scores customers' baskets against association and sequence rules")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zyn)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# zyn links the C++ run-time library; the module links nothing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
# Only the run-time parts: no headers or static libraries are installed.
set(CPACK_STRIP_FILES ON)
include(CPack)
