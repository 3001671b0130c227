# What `cmake --install` puts where, and the Debian packages CPack makes of it.
#
# Components: library (libtormeld.so.N), development (headers, libtormeld.a,
# the libtormeld.so link, tormeld.pc, the CMake package), tools (the tormeld
# program and its manual page). The installed files name their places
# relative to each other, so that any prefix works.
include(CMakePackageConfigHelpers)

set(TORMELD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tormeld)
set(TORMELD_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tormeld EXPORT tormeldTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)
install(TARGETS tormeld_static EXPORT tormeldTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/tormeld.h include/tormeld.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
if(TARGET tormeld_cli)
  install(TARGETS tormeld_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES tools/tormeld.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# The CMake package: find_package(tormeld) gives tormeld::tormeld (the shared
# library) and tormeld::static (the archive, with the C++ runtime it needs).
install(EXPORT tormeldTargets NAMESPACE tormeld:: DESTINATION ${TORMELD_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/tormeldConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tormeldConfig.cmake
                              INSTALL_DESTINATION ${TORMELD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tormeldConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tormeldConfig.cmake
              ${PROJECT_BINARY_DIR}/tormeldConfigVersion.cmake
        DESTINATION ${TORMELD_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own place.
file(RELATIVE_PATH TORMELD_PC_TO_PREFIX /prefix/${TORMELD_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" TORMELD_PC_TO_PREFIX "${TORMELD_PC_TO_PREFIX}")
configure_file(cmake/tormeld.pc.in ${PROJECT_BINARY_DIR}/tormeld.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tormeld.pc DESTINATION ${TORMELD_PKGCONFIG_DIR}
        COMPONENT development)

# Debian packages: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tormeld)
set(CPACK_PACKAGE_VENDOR "Korvat")
set(CPACK_PACKAGE_CONTACT "TORMELD maintainers <tormeld@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtormeld${TORMELD_SOVERSION})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtormeld-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tormeld-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(TORMELD_DEB_LIBRARY "libtormeld${TORMELD_SOVERSION} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TORMELD_DEB_LIBRARY}, libstdc++-12-dev | libstdc++-dev")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${TORMELD_DEB_LIBRARY}")
# The first line is the synopsis; CPack indents the others.
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "the Korvat ISAM library\nFileblocks of fixed- and variable-length records with up to 254 B-tree\nkeys, a crash-safe save mode and sharing between workstations.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "the Korvat ISAM library: development files\nThe C header tormeld.h, the C++ header tormeld.hpp, the static library,\nthe pkg-config file and the CMake package.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "the Korvat ISAM library: the tormeld tool\nInspect, check, recover, rebuild, reorganise, import and export\nfileblocks.")
include(CPack)
