# The Debian packages: `cpack -G DEB` in the build folder makes zyn_<version>_<arch>.deb
# (the tool, its module, the documents and man pages) and, when the Python package is
# built, python3-zyn_<version>_<arch>.deb (the package zyn, whose module is the tool's).
# Library dependencies are computed by dpkg-shlibdeps from the symbols the programs use;
# the dates inside come from ZYN_SOURCE_DATE_EPOCH, so that a build is reproducible.
# What is installed does not depend on the folders it was built in: the source and build
# folders are written as "." in the debug information of its code (as Debian's package
# builds do), so two builds of one commit make the same files, build IDs included. (In
# gdb: `directory SOURCE_FOLDER`.) The tests keep their own paths: they find their data
# by __FILE__.
foreach(target zyn zyn_host zyncartr zyncartr_objs _zyn md2man)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  endif()
endforeach()

find_program(ZYN_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZYN_GZIP gzip REQUIRED)
set(CPACK_PACKAGE_NAME zyn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZYN CARTREC maintainers <zyn@localhost>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zyn)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(NOT ZYN_DPKG_SHLIBDEPS)
  message(STATUS "dpkg-shlibdeps (dpkg-dev) not found: cpack -G DEB cannot compute the packages' dependencies")
endif()
set(CPACK_COMPONENTS_ALL zyn)

set(CPACK_DEBIAN_ZYN_PACKAGE_NAME zyn)
set(CPACK_DEBIAN_ZYN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_ZYN_DESCRIPTION
  "scores customers' baskets against association and sequence rules
zyn runs programs of CARTREC steps: for every customer of a data set (CSV,
SQLite or PostgreSQL) it finds the association and sequence rules the
customer's basket satisfies and writes one row per rule. It converts rules
mined elsewhere with zyn rules import.")

if(ZYN_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  math(EXPR ZYN_PY_NEXT "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zyn)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension is built for one interpreter; its module is the tool's (a link).
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "zyn (= ${PROJECT_VERSION}), python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${ZYN_PY_NEXT}), python3-numpy, python3-pandas")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-dask, python3-distributed")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "scoring baskets against rules from Python
The Python package zyn scores pandas DataFrames of baskets against rules in
the calling process (zyn.score, zyn.recommend, zyn.run); zyn.dask does the
same for Dask DataFrames, a partition per task.")
endif()

# Each package's changelog, one entry for its version, dated like the man pages.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${ZYN_SOURCE_DATE_EPOCH})
string(TIMESTAMP ZYN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(changelog ${CMAKE_BINARY_DIR}/packaging/${package}/changelog)
  file(WRITE ${changelog}
    "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Version ${PROJECT_VERSION}.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${ZYN_CHANGELOG_DATE}\n")
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${ZYN_GZIP} -9nf --keep ${changelog}
    DEPENDS ${changelog} VERBATIM)
  add_custom_target(zyn_changelog_${component} ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # The tags lintian reports that are expected, each with its reason.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/${package}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component} RENAME ${package})
endforeach()
# The files' times in the packages: cpack takes them from SOURCE_DATE_EPOCH.
set(ZYN_CPACK_OPTIONS ${CMAKE_BINARY_DIR}/packaging/cpack_options.cmake)
file(WRITE ${ZYN_CPACK_OPTIONS}
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${ZYN_SOURCE_DATE_EPOCH})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${ZYN_CPACK_OPTIONS})
include(CPack)
