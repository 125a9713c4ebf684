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
# The Python package (when built) needs the interpreter it was built for and its
# libraries; the command line does not, so they are recommended, not required.
if(ZYN_PYTHON)
  math(EXPR ZYN_PY_NEXT "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${ZYN_PY_NEXT}), python3-numpy, python3-pandas")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
endif()
# Only the run-time parts: no headers or static libraries are installed.
set(CPACK_STRIP_FILES ON)
include(CPack)
