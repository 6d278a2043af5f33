# Debian packages made by CPack (`cpack -G DEB` in the build folder, or the `package` target):
#   pelutiko_<version>_amd64.deb           the program, the course tool, the demo course, menu entry
#   pelutiko-accountd_<version>_amd64.deb  the development account service, for a school's own server
# Library dependencies are found by dpkg-shlibdeps; what it cannot see is listed by hand: the web
# engine's resources, ALSA's PulseAudio plugin (the microphone and the
# speakers are reached through ALSA's default device), and a font for the Chinese texts.
include(GNUInstallDirs)
# Who answers for the packages (the Maintainer field and the changelog).
set(PELUTIKO_MAINTAINER "PeluTiko Maintainers <maintainers@pelutiko.invalid>")

# What Debian expects beside the programs: the copyright file and changelog of each package, the
# manual pages (compressed as dpkg wants them, without a time stamp), the course settings as a
# configuration file in /etc (the installed course's Resource/course.ini points there), the
# account service's systemd unit and nginx example.
set(PELUTIKO_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${PELUTIKO_PACKAGE_FILES}/man)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PELUTIKO_PACKAGE_FILES}/changelog @ONLY)
set(PELUTIKO_MAN_PAGES pelutiko.1 pelutiko-tool.1 pelutiko-accountd.1)
foreach(page IN LISTS PELUTIKO_MAN_PAGES)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page} ${PELUTIKO_PACKAGE_FILES}/man/${page} COPYONLY)
endforeach()
foreach(file IN LISTS PELUTIKO_MAN_PAGES ITEMS changelog)
  set(plain ${PELUTIKO_PACKAGE_FILES}/man/${file})
  if(file STREQUAL "changelog")
    set(plain ${PELUTIKO_PACKAGE_FILES}/changelog)
  endif()
  execute_process(COMMAND gzip -9nf -k ${plain} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The packaged course uses the local accounts; every other setting is the course's own.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Resource/course.ini)
file(READ ${PROJECT_SOURCE_DIR}/Resource/course.ini PELUTIKO_COURSE_INI)
string(REGEX REPLACE "\n(accountServer|loginServer)[ \t]*=[^\n]*" "\n\\1 = local" PELUTIKO_COURSE_INI
       "${PELUTIKO_COURSE_INI}")
string(REGEX REPLACE "^#[^\n]*\n(#[^\n]*\n)*" "" PELUTIKO_COURSE_INI "${PELUTIKO_COURSE_INI}")
file(WRITE ${PELUTIKO_PACKAGE_FILES}/course.ini
"# Settings of the installed course, read by pelutiko and pelutiko-tool (the course's
# /usr/share/pelutiko/Resource/course.ini points here). Kept over upgrades once edited.
# accountServer and loginServer: \"local\" keeps the children's accounts on this computer, in each
# user's ~/.local/share/pelutiko/accounts.sqlite; a school with an account service sets both to
# its host[:port], or https://host for TLS (the service's signSalt must match the one below).
${PELUTIKO_COURSE_INI}")
file(CREATE_LINK /etc/pelutiko/course.ini ${PELUTIKO_PACKAGE_FILES}/course.ini.link SYMBOLIC)
file(WRITE ${PELUTIKO_PACKAGE_FILES}/conffiles "/etc/pelutiko/course.ini\n")

install(FILES ${PELUTIKO_PACKAGE_FILES}/course.ini DESTINATION /etc/pelutiko)
install(FILES ${PELUTIKO_PACKAGE_FILES}/course.ini.link DESTINATION ${CMAKE_INSTALL_DATADIR}/pelutiko/Resource
        RENAME course.ini)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PELUTIKO_PACKAGE_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelutiko)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/pelutiko.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pelutiko)
install(FILES ${PELUTIKO_PACKAGE_FILES}/man/pelutiko.1.gz ${PELUTIKO_PACKAGE_FILES}/man/pelutiko-tool.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright-accountd
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelutiko-accountd RENAME copyright COMPONENT accountd)
install(FILES ${PELUTIKO_PACKAGE_FILES}/changelog.gz ${PROJECT_SOURCE_DIR}/docs/deployment.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelutiko-accountd COMPONENT accountd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/nginx/pelutiko-accountd.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelutiko-accountd/examples COMPONENT accountd)
install(FILES ${PELUTIKO_PACKAGE_FILES}/man/pelutiko-accountd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT accountd)
# The unit names the service where this installation puts it, so it is written at install time.
install(CODE "
  set(PELUTIKO_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/pelutiko-accountd@.service\"
                 \"${PELUTIKO_PACKAGE_FILES}/systemd/pelutiko-accountd@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${PELUTIKO_PACKAGE_FILES}/systemd/pelutiko-accountd@.service\")
" COMPONENT accountd)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelutiko)
set(CPACK_PACKAGE_VENDOR "PeluTiko")
set(CPACK_PACKAGE_CONTACT "${PELUTIKO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No package-wide summary: CPack would put it in front of each package's own description.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified accountd)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)


set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME pelutiko)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME pelutiko_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "English course for young children
PeluTiko幼儿英语 shows an English course full-window: the child listens to a
lesson, says each phrase into the microphone and hears how well it was said.
Children register and sign in on this computer, and each child's progress
page shows their own answers. A school can use its own account service
(package pelutiko-accountd) instead of the accounts on each computer.")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${PELUTIKO_PACKAGE_FILES}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps names the web engine's helper process (libqt6webenginecore6-bin) itself, from the
# library's shlibs file; each package is named once. libcurl4 and libespeak-ng1 are loaded when
# first needed (account/curl_library.h, family/espeak_voice.cc), so dpkg-shlibdeps does not see them.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
    "libcurl4, libespeak-ng1, libqt6webengine6-data, libasound2-plugins, fonts-wqy-microhei | fonts-noto-cjk, fonts-dejavu-core, pocketsphinx-en-us")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, gnome-keyring")

set(CPACK_DEBIAN_ACCOUNTD_PACKAGE_NAME pelutiko-accountd)
set(CPACK_DEBIAN_ACCOUNTD_FILE_NAME pelutiko-accountd_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_ACCOUNTD_DESCRIPTION "account service for the PeluTiko English course
pelutiko-accountd registers children and signs them in for the PeluTiko
program on the many computers of a school. It keeps the accounts in an SQLite
file or a shared PostgreSQL database, runs as a systemd service and sits
behind nginx for TLS. A family does not need it: the program keeps accounts
itself.")

include(CPack)
