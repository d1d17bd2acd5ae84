# A Debian package of what `cmake --install` installs, made by CPack
# (bash scripts/package.sh). Its dependencies are the shared libraries the
# programs link to, found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marrowfen)
set(CPACK_PACKAGE_VENDOR Marrowfen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Queue photos, pick a format, quality, resize, watermark and naming pattern, and convert
them all in one run, from a desktop window or with marrowfen-cli from a terminal.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MARROWFEN_PRODUCT_PAGE_URL}")
set(CPACK_PACKAGE_CONTACT "Marrowfen <support@marrowfen.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop integration's caches follow the installed files through
# triggers; nothing needs a script of its own.
include(CPack)
