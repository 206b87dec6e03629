# What `cmake --install` puts where (paths relative to the prefix; GNU layout):
#   lib/            liborbdev, libstrix, libtessera: libNAME.so.1.25.0, the SONAME link
#                   libNAME.so.1 and the plain name libNAME.so
#   include/        orbx.h, strix.h (with StrixRecords.h), tessera/, and their version headers
#   lib/pkgconfig/  liborbdev.pc, libstrix.pc, libtessera.pc
#   lib/cmake/TesseraSDK/  find_package(TesseraSDK): TesseraSDK::orbdev, ::strix, ::tessera
#   libexec/tessera-sdk/   the simulator tessera-sim and, in standin/, its hidapi stand-in
#   lib/udev/rules.d/      the rule that lets the logged-in user and the group "tessera" open
#                          the readers
#   share/java/     the Java binding's jar, when it is built
# Every generated file finds the prefix relative to itself, so an installed tree can be moved
# (and `cmake --install --prefix` works with any folder).
include(CMakePackageConfigHelpers)

set(SDK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TesseraSDK)
set(SDK_INSTALL_SIMDIR ${CMAKE_INSTALL_LIBEXECDIR}/tessera-sdk)
set(SDK_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Folder of the udev rule, relative to the prefix (udev reads /usr/lib and /usr/local/lib)")

# The libraries and their public headers.
install(TARGETS orbdev strix tessera EXPORT TesseraSDKTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/orbdev/include/orbx.h ${SDK_GENERATED_INCLUDE_DIR}/orbx_version.h
              ${PROJECT_SOURCE_DIR}/strix/include/strix.h
              ${PROJECT_SOURCE_DIR}/strix/include/StrixRecords.h
              ${SDK_GENERATED_INCLUDE_DIR}/strix_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tessera/include/tessera
                  ${SDK_GENERATED_INCLUDE_DIR}/tessera
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# The simulator and the hidapi stand-in, in a folder of their own: not on the PATH and not on
# the loader's path, so that only a program that asks for them (a test) gets them.
install(TARGETS tessera-sim EXPORT TesseraSDKTargets RUNTIME DESTINATION ${SDK_INSTALL_SIMDIR})
install(TARGETS hidapi_standin LIBRARY DESTINATION ${SDK_INSTALL_SIMDIR}/standin NAMELINK_SKIP)

# The Java binding's jar (target tessera_jar, made with add_jar in java/), when it is built.
if(TARGET tessera_jar)
  include(UseJava)
  install_jar(tessera_jar DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
endif()

# pkg-config files. ${pcfiledir} makes them independent of the prefix: count the folders
# between lib/pkgconfig and the prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(SDK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SDK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(SDK_PC_PREFIX "\${pcfiledir}/${_up}")
  set(SDK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
foreach(_pc liborbdev libstrix libtessera)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${_pc}.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${_pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${_pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The CMake package.
install(EXPORT TesseraSDKTargets NAMESPACE TesseraSDK:: FILE TesseraSDKTargets.cmake
        DESTINATION ${SDK_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TesseraSDKConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cmake/TesseraSDKConfig.cmake
                              INSTALL_DESTINATION ${SDK_INSTALL_CMAKEDIR}
                              PATH_VARS SDK_INSTALL_SIMDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/TesseraSDKConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/TesseraSDKConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/TesseraSDKConfigVersion.cmake
        DESTINATION ${SDK_INSTALL_CMAKEDIR})

# Access to the readers for the logged-in user and the group "tessera".
install(FILES ${PROJECT_SOURCE_DIR}/tools/udev/70-tessera-readers.rules
        DESTINATION ${SDK_UDEV_RULES_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
