# What `cmake --install` puts on a machine: the program, its desktop entry and
# AppStream metadata, the icons in the hicolor theme and the manual page. The
# Debian packaging files under dist/debian are filled in here as well, for
# scripts/package.sh.
#
# The identity below is what the desktop sees of the program; the program
# itself carries the same values in config/config.h.in, and the test of the
# installed program compares the two.
include(GNUInstallDirs)

set(ORVEK_APP_ID "io.orvek.desktop.rirazozevara")
set(ORVEK_APP_NAME "Orvek-rirazozevara")
set(ORVEK_APP_AUTHORS "Orvek")
set(ORVEK_APP_DESCRIPTION "Orvek desktop standalone — rirazozevara")
set(ORVEK_APP_TITLE_FA "خودروسازی و بالگردسازی")
# The description in Persian: "The Orvek car- and helicopter-making panel in a
# window of its own, with speech and self-update".
set(ORVEK_APP_DESCRIPTION_FA "پنل خودروسازی و بالگردسازی Orvek در پنجره‌ای جدا، با خواندن متن و به‌روزرسانی خودکار")
# The Debian package is named after the internal name "orvek_rirazozevara":
# Debian's package names allow no underscore.
set(ORVEK_DEB_PACKAGE "orvek-rirazozevara")
# The date of this version's release, for the AppStream release entry and the
# Debian changelog.
set(ORVEK_RELEASE_DATE "2026-12-31")

set(ORVEK_DEB_MAINTAINER "Orvek packaging <packaging@orvek.ir>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\" (the default is a placeholder)")

set(orvek_data "${CMAKE_CURRENT_SOURCE_DIR}/data")
set(orvek_generated_data "${CMAKE_CURRENT_BINARY_DIR}/data")
configure_file("${orvek_data}/${ORVEK_APP_ID}.desktop.in" "${orvek_generated_data}/${ORVEK_APP_ID}.desktop" @ONLY)
configure_file("${orvek_data}/${ORVEK_APP_ID}.metainfo.xml.in" "${orvek_generated_data}/${ORVEK_APP_ID}.metainfo.xml"
               @ONLY)
configure_file("${orvek_data}/orvek-rirazozevara.1.in" "${orvek_generated_data}/orvek-rirazozevara.1" @ONLY)

install(TARGETS orvek-rirazozevara RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${orvek_generated_data}/${ORVEK_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${orvek_generated_data}/${ORVEK_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${orvek_generated_data}/orvek-rirazozevara.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The icon files and the size each one is drawn at; the icon theme wants every
# one of them under the application identifier.
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256" "icon.png:512x512")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/icons/${file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps" RENAME "${ORVEK_APP_ID}.png")
endforeach()

# The Debian package's control files; scripts/package.sh takes them from here.
foreach(file control changelog)
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/${file}.in" "${CMAKE_CURRENT_BINARY_DIR}/dist/debian/${file}"
                 @ONLY)
endforeach()
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/copyright" "${CMAKE_CURRENT_BINARY_DIR}/dist/debian/copyright"
               COPYONLY)
