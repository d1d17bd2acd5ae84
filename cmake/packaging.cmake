# A Debian package of what `cmake --install` installs, made by CPack
# (bash scripts/package.sh). Its dependencies are the shared libraries the
# programs link to, found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marrowfen)
set(CPACK_PACKAGE_VENDOR Marrowfen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Queue photos, pick a format, quality, resize, watermark and naming
pattern, and convert them all in one run, from a desktop window or with
marrowfen-cli from a terminal. Reads JPEG, PNG, WebP, GIF, BMP, TIFF, HEIC,
HEIF, AVIF, JPEG XL, SVG and camera RAW files; writes JPEG, PNG, WebP, GIF,
BMP, TIFF, HEIC, AVIF and JPEG XL.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MARROWFEN_PRODUCT_PAGE_URL}")
set(CPACK_PACKAGE_CONTACT "Marrowfen <support@marrowfen.app>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop integration's caches follow the installed files through
# triggers; nothing needs a script of its own. (CPack stages a DEB through
# DESTDIR, which is how the install step tells it from an install here.)
include(CPack)

# ---- The licence and the history, where Debian looks for them ----------------
# copyright is in Debian's machine-readable format and covers the third-party
# code compiled or bundled into the programs; changelog is in Debian's format,
# compressed without a name or time stamp so that the same text gives the same
# file.
include(GNUInstallDirs)
set(MARROWFEN_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/marrowfen)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog
          ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(marrowfen_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
        DESTINATION ${MARROWFEN_PACKAGE_DOCDIR})
