# The Debian package (`make package`, or `cpack` in the build folder): what `cmake --install`
# puts under /usr (the program, its desktop entry and icons), stripped. Its run-time dependencies
# are read from the program's shared libraries by dpkg-shlibdeps; to them comes the colour emoji
# font that the pages' font stack names, which no library asks for.
# Name, version, authors and description come from config/app.json, the support address from
# the front end's configuration, so each is written in one place.
file(READ ${CMAKE_SOURCE_DIR}/config/app.json APP_JSON)
string(JSON PACKAGE_NAME GET ${APP_JSON} package packageName)
string(JSON PACKAGE_VERSION GET ${APP_JSON} package version)
string(JSON PACKAGE_AUTHORS GET ${APP_JSON} package authors)
string(JSON PACKAGE_DESCRIPTION GET ${APP_JSON} package description)
file(STRINGS ${CMAKE_SOURCE_DIR}/frontend/src/config.ts SUPPORT_LINE REGEX "SUPPORT_EMAIL = '[^']+'")
string(REGEX REPLACE ".*SUPPORT_EMAIL = '([^']+)'.*" "\\1" SUPPORT_EMAIL "${SUPPORT_LINE}")
if(NOT SUPPORT_EMAIL)
  message(FATAL_ERROR "no SUPPORT_EMAIL in frontend/src/config.ts")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR ${PACKAGE_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
  "One window that finds and permanently deletes junk (temporary files, browser caches, duplicate
copies you pick), shows where disk space goes, and reports processor, memory, disk, graphics,
process, network and security status.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_AUTHORS} <${SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-noto-color-emoji)
include(CPack)
