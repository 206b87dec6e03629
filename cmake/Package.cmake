# `cpack` (in the build folder) makes a Debian package of what `cmake --install` puts in place,
# with /usr as the prefix. Its dependencies come from the libraries' own (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessera-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Card-reader SDK: liborbdev, libstrix, libtessera")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Host-side SDK for payment-card readers over USB HID, serial lines and TCP: the C "
       "libraries liborbdev and libstrix, the C++ object model libtessera, their headers, "
       "pkg-config files, CMake package, udev rule and a reader simulator for tests.")
set(CPACK_PACKAGE_CONTACT "Card-reader SDK maintainers <sdk-maintainers@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Creates the group "tessera" of the udev rule and applies the rule to readers already attached.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/postinst
                                      ${PROJECT_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
