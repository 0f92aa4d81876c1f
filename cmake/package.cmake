# The Debian package: `cmake --build <build> --target package` (or
# scripts/package) makes keelbrix_<version>_amd64.deb with CPack's DEB
# generator. It holds the program in /usr/bin (the page is embedded in it),
# the desktop entry, the icon in the hicolor theme at the usual sizes, and
# the copyright and changelog in /usr/share/doc/keelbrix and a manual page; its dependencies
# are the shared libraries the program links, as dpkg-shlibdeps names them.
# The icon theme's cache and the desktop's menu are brought up to date by
# the triggers of their own packages, so the package has no scripts.
include(GNUInstallDirs)

set(KB_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

# The icon, drawn by the same routine as the window's and the menu bar's.
add_executable(keelbrix-icon-png ${KB_PACKAGING}/icon_png.cpp)
target_compile_options(keelbrix-icon-png PRIVATE ${KB_WARNINGS})
target_link_libraries(keelbrix-icon-png PRIVATE keelbrix_gtk PkgConfig::PNG)
set(KB_ICON_SIDES 16 22 24 32 48 64 128 256)
set(KB_ICON_FILES)
foreach(side ${KB_ICON_SIDES})
  set(png ${CMAKE_BINARY_DIR}/package/icons/${side}/keelbrix.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package/icons/${side}
    COMMAND keelbrix-icon-png ${side} ${png}
    DEPENDS keelbrix-icon-png VERBATIM)
  list(APPEND KB_ICON_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()

# Debian wants the changelog and the manual page compressed, without a time
# stamp in them.
set(KB_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/package/changelog.gz)
set(KB_MANUAL_GZ ${CMAKE_BINARY_DIR}/package/keelbrix.1.gz)
foreach(pair "changelog|${KB_CHANGELOG_GZ}" "keelbrix.1|${KB_MANUAL_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${to}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${KB_PACKAGING}/${from} ${to}
    DEPENDS ${KB_PACKAGING}/${from} VERBATIM)
endforeach()
add_custom_target(keelbrix_package_files ALL DEPENDS ${KB_ICON_FILES} ${KB_CHANGELOG_GZ} ${KB_MANUAL_GZ})

install(TARGETS keelbrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KB_PACKAGING}/keelbrix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KB_PACKAGING}/copyright ${KB_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${KB_MANUAL_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keelbrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Keelbrix developers")
set(CPACK_PACKAGE_CONTACT "Keelbrix developers <developers@keelbrix.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clean, protect and tune a Mac")
# CPack puts the summary first and indents each line of this text itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Keelbrix finds space that can be reclaimed (caches, logs, developer junk,
browser data, duplicates, look-alike photos, large and old files, Mail
attachments, the Trash), audits security and privacy, manages
applications, startup items, updates, simulators and device backups, and
shows live performance figures, in one window with a menu-bar icon.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The page's text face and its emoji signs are named by the page itself.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter, fonts-noto-color-emoji")
set(CPACK_PACKAGE_FILE_NAME keelbrix_${PROJECT_VERSION}_amd64)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
