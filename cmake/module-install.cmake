# Installation of the module: the library with its headers, a CMake package
# and a pkg-config file for hosts. Whatever else is built, the module installs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# Every header of interface/, and nothing else, as include/picfilter/*.h.
file(GLOB PICFILTER_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/interface/*.h)
target_include_directories(picfilter PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS picfilter EXPORT picfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PICFILTER_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/picfilter)

set(PICFILTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/picfilter)
install(EXPORT picfilterTargets NAMESPACE picfilter:: DESTINATION ${PICFILTER_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/picfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/picfilterConfig.cmake
  INSTALL_DESTINATION ${PICFILTER_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/picfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/picfilterConfig.cmake
  ${PROJECT_BINARY_DIR}/picfilterConfigVersion.cmake
  DESTINATION ${PICFILTER_CMAKE_DIR})

# Relative to its own directory, so the file is right under any --prefix.
file(RELATIVE_PATH PICFILTER_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/picfilter.pc.in ${PROJECT_BINARY_DIR}/picfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/picfilter.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
