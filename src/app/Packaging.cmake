# The two ways Stillhand ships:
#  - `bundle`: Stillhand.app and its release archive in dist/ (scripts/bundle.sh), the copy
#    that updates itself;
#  - `package`: a .deb and an RPM made by CPack from the same installed files, for /usr. They
#    bring the input service with its unit, D-Bus files and polkit action, so they never need
#    to ask for access, and never replace themselves (the package manager updates them).

add_custom_target(bundle
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/bundle.sh ${PROJECT_BINARY_DIR}
          ${PROJECT_BINARY_DIR}/dist
  DEPENDS stillhand
  COMMENT "Stillhand.app and its release archive in ${PROJECT_BINARY_DIR}/dist"
  VERBATIM)

include(GNUInstallDirs)
install(TARGETS stillhand RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The updater's network child, where the program looks for it: bin/../libexec/stillhand.
install(TARGETS stillhand-fetch RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/stillhand)
# stillhand-replay, for checking a recording from a bug report, installs itself beside it
# (tools/replay).
# Where the panel's settings button finds it: bin/../share/stillhand.
install(FILES ${STILLHAND_HELP_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/stillhand)
# The input service, started by D-Bus activation; its unit and activation file name
# /usr/libexec/stillhand/stillhand-inputd.
if(TARGET stillhand-inputd)
  install(TARGETS stillhand-inputd RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/stillhand)
endif()
install(FILES ${STILLHAND_SERVICE_FILES_PACKAGE}/stillhand-inputd.service
        DESTINATION lib/systemd/system)
install(FILES ${STILLHAND_SERVICE_FILES_PACKAGE}/io.stillhand.Input.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services)
install(FILES ${STILLHAND_BUS_POLICY_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
install(FILES ${STILLHAND_ACTION_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${STILLHAND_CLONE_RULE_FILE} DESTINATION lib/udev/rules.d)
# Named by the app id, which the app gives the desktop's portal: desktops that bind
# shortcuts per app find the app's name and icon here. Start at login is the tray menu's.
install(FILES ${PROJECT_SOURCE_DIR}/data/io.stillhand.Stillhand.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/stillhand-locked.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME stillhand.svg)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/stillhand-locked.svg
              ${PROJECT_SOURCE_DIR}/data/icons/stillhand-unlocked.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/status)

# Software centres list the app from its AppStream data, found beside the menu entry.
install(FILES ${PROJECT_SOURCE_DIR}/data/io.stillhand.Stillhand.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual pages, written once in scdoc and compressed as both package formats keep them.
# Their date is the source file's, not the build's.
find_program(STILLHAND_SCDOC scdoc)
set(STILLHAND_MAN_PAGES)
foreach(page stillhand.1 stillhand-replay.1)
  set(source ${PROJECT_SOURCE_DIR}/data/man/${page}.scd)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  file(TIMESTAMP ${source} source_date "%s" UTC)
  if(STILLHAND_SCDOC)
    # In two steps, so that a page scdoc refuses fails the build (sh has no pipefail).
    set(make_page "SOURCE_DATE_EPOCH=${source_date} \"$0\" <\"$1\" >\"\${2%.gz}\" && gzip -9nf \"\${2%.gz}\"")
  else()
    set(make_page "echo 'scdoc makes the manual pages: ./scripts/deps.sh packaging' >&2; exit 1")
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c ${make_page} ${STILLHAND_SCDOC} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Manual page ${page}"
    VERBATIM)
  list(APPEND STILLHAND_MAN_PAGES ${output})
endforeach()
add_custom_target(man ALL DEPENDS ${STILLHAND_MAN_PAGES})
install(FILES ${STILLHAND_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Both packages carry the copyright and the changelog (Debian's format: the .deb is a native
# package, and its changelog names the version it packs).
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^stillhand \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: its first entry is not ${PROJECT_VERSION}: ${changelog_top}")
endif()
set(STILLHAND_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${STILLHAND_CHANGELOG_GZ}
  COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog
          ${STILLHAND_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${STILLHAND_CHANGELOG_GZ})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${STILLHAND_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/stillhand)

set(CPACK_PACKAGE_NAME stillhand)
set(CPACK_PACKAGE_VENDOR Stillhand)
set(CPACK_PACKAGE_CONTACT "Stillhand maintainers <maintainers@stillhand.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stops sideways touchpad swipes and sideways scrolling")
# Lines that both checkers take (lintian and rpmlint want them at most 80 characters).
set(CPACK_PACKAGE_DESCRIPTION
    "While switched on, Stillhand stops sideways touchpad swipes and sideways
scrolling system-wide; vertical scrolling keeps working. It lives in the
tray, with a panel and a global shortcut, on X11 and Wayland desktops.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
find_program(STILLHAND_RPMBUILD rpmbuild)
if(STILLHAND_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
else()
  message(STATUS "No rpmbuild: `package` makes the .deb only (./scripts/deps.sh packaging)")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: the X11 platform and the SVG
# icon themes' padlocks; GIO (GNOME's settings) and XInput (X11's device properties), loaded
# only where they serve; the system bus that starts the input service, and polkit, which it
# asks.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, libglib2.0-0, libxcb-xinput0, dbus, polkitd")
# The settings button opens the help page in the desktop's browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_URL "https://stillhand.io")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# rpmbuild names the libraries the programs link by soname; these are loaded at run time,
# so they are named here, by soname where they are libraries: Qt's X11 platform, Qt Svg,
# GIO, XInput, the system bus and polkit.
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(CPACK_RPM_PACKAGE_REQUIRES
    "libQt6XcbQpa.so.6()(64bit), libQt6Svg.so.6()(64bit), libgio-2.0.so.0()(64bit), libxcb-xinput.so.0()(64bit), dbus, polkit")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/changelog)
# The files the .deb has, and no more: no build-id links, and no folder that the system's
# own packages own.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\n%define packager ${CPACK_PACKAGE_CONTACT}")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/libexec /usr/lib/systemd /usr/lib/systemd/system /usr/lib/udev /usr/lib/udev/rules.d
    /usr/share/dbus-1 /usr/share/dbus-1/system-services /usr/share/dbus-1/system.d
    /usr/share/polkit-1 /usr/share/polkit-1/actions /usr/share/applications /usr/share/metainfo
    /usr/share/icons /usr/share/icons/hicolor /usr/share/icons/hicolor/scalable
    /usr/share/icons/hicolor/scalable/apps /usr/share/icons/hicolor/scalable/status
    /usr/share/man /usr/share/man/man1 /usr/share/doc)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/post)
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/preun)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/postun)
include(CPack)
