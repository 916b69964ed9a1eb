# The two ways Stillhand ships:
#  - `bundle`: Stillhand.app and its release archive in dist/ (scripts/bundle.sh), the copy
#    that updates itself;
#  - `package`: a .deb made by CPack, for /usr. It brings the input service with its unit,
#    D-Bus files and polkit action, so it never needs to ask for access, and it never replaces
#    itself (its package manager updates it).

add_custom_target(bundle
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/bundle.sh ${PROJECT_BINARY_DIR}
          ${PROJECT_BINARY_DIR}/dist
  DEPENDS stillhand
  COMMENT "Stillhand.app and its release archive in ${PROJECT_BINARY_DIR}/dist"
  VERBATIM)

include(GNUInstallDirs)
install(TARGETS stillhand RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stillhand)
set(CPACK_PACKAGE_VENDOR Stillhand)
set(CPACK_PACKAGE_CONTACT "Stillhand maintainers <maintainers@stillhand.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stops sideways touchpad swipes and sideways scrolling")
set(CPACK_PACKAGE_DESCRIPTION
    "While switched on, Stillhand stops sideways touchpad swipes and sideways scrolling \
system-wide; vertical scrolling keeps working. It lives in the tray, with a panel and a \
global shortcut, on X11 and Wayland desktops.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: the X11 platform and the SVG
# padlocks; the system bus that starts the input service, and polkit, which it asks.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, dbus, polkitd | policykit-1")
# The settings button opens the help page in the desktop's browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
