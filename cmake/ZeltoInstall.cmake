# Install the libraries, the public headers, one pkg-config file per variant and a CMake
# package whose imported targets are zelto-core::<library name>.
include(CMakePackageConfigHelpers)
get_property(ZELTO_ALL_VARIANT_TARGETS GLOBAL PROPERTY ZELTO_VARIANT_TARGETS)

install(TARGETS ${ZELTO_ALL_VARIANT_TARGETS}
        EXPORT zelto-coreTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelto-core
        FILES_MATCHING PATTERN "*.h")

# The pkg-config files locate the prefix from their own folder, so an installed tree can be moved.
file(RELATIVE_PATH ZELTO_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
foreach(target IN LISTS ZELTO_ALL_VARIANT_TARGETS)
  get_target_property(ZELTO_PC_DEFINES ${target} INTERFACE_COMPILE_DEFINITIONS)
  list(TRANSFORM ZELTO_PC_DEFINES PREPEND "-D")
  list(JOIN ZELTO_PC_DEFINES " " ZELTO_PC_DEFINES)
  set(ZELTO_PC_NAME ${target})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zelto-core.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(EXPORT zelto-coreTargets
        NAMESPACE zelto-core::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelto-core)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zelto-coreConfig.cmake.in
        ${PROJECT_BINARY_DIR}/zelto-coreConfig.cmake
        INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelto-core)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zelto-coreConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelto-coreConfig.cmake
              ${PROJECT_BINARY_DIR}/zelto-coreConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zelto-core)
