# The Debian package, tavrin_<version>_<arch>.deb: what `cmake --install` puts under /usr, with the
# libraries worked out from the binary and the plugins and fonts it loads at run time named.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "The Tavrin developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-window editor for short text notes")
# Lines of at most 80 columns, as a Debian description's are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Tavrin keeps short text notes in one SQLite file in the user's home folder and"
    "edits them in one window: the list of notes on the left, a plain-text editor"
    "on the right. It saves by itself, keeps unsaved text in a recovery copy, and"
    "continues numbered lists on Enter. Its texts are in simplified Chinese.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tavrin developers <tavrin@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tavrin.github.io/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the binary's own links don't show them: the SVG icon engine, a Chinese
# font, and Qt's own Chinese texts (the buttons of its dialogs).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6svg6, fonts-noto-cjk | fonts-arphic-uming, qt6-translations-l10n")
# A native window on a Wayland desktop, rather than through XWayland; the shell the manual page
# names for a backup.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS sqlite3)
# CPack's strip leaves the compiler's notes in the binary, which Debian removes.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stripnotes.cmake)

include(CPack)
