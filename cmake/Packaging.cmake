# Debian packages made by CPack (`cpack -G DEB` in the build folder, or the `package` target):
#   pelutiko_<version>_amd64.deb           the program, the course tool, the demo course, menu entry
#   pelutiko-accountd_<version>_amd64.deb  the development account service, for a school's own server
# Library dependencies are found by dpkg-shlibdeps; what it cannot see is listed by hand: the web
# engine's helper process and its resources, ALSA's PulseAudio plugin (the microphone and the
# speakers are reached through ALSA's default device), and a font for the Chinese texts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelutiko)
set(CPACK_PACKAGE_VENDOR "PeluTiko")
set(CPACK_PACKAGE_CONTACT "PeluTiko <pelutiko@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PeluTiko幼儿英语: an English course for young children")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified accountd)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/pelutiko")

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME pelutiko)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME pelutiko_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "PeluTiko幼儿英语: an English course for young children\n The child listens to a lesson, says each phrase into the microphone and hears how well it was said.")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
    "libqt6webenginecore6-bin, libqt6webengine6-data, libasound2-plugins, fonts-wqy-microhei | fonts-noto-cjk, fonts-dejavu-core")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, gnome-keyring")

set(CPACK_DEBIAN_ACCOUNTD_PACKAGE_NAME pelutiko-accountd)
set(CPACK_DEBIAN_ACCOUNTD_FILE_NAME pelutiko-accountd_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_ACCOUNTD_DESCRIPTION
    "PeluTiko幼儿英语 account service\n The development account service that signs children in and registers them.")

include(CPack)
