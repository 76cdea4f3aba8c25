# cmake --install (Linux): what an application needs to load or link the
# module, and the programs that register and play it.
#   lib/                 libvellora.so and libstandin.so (SONAME .so.1, file
#                        .so.1.1.0), lib/pkgconfig/vellora.pc,
#                        lib/cmake/Vellora/ (imported targets Vellora::vellora
#                        and Vellora::standin, with a version file)
#   include/vellora/     vellora.h, vellora_version.h, the platform's
#                        declarations (platform.h, platform_linux/) and the
#                        stand-in renderer's own interface
#   bin/                 regsvr, vellora-play
#   share/doc/vellora/   README.md, examples/
# Nothing installed names a path of the build or of the prefix: the
# programs and the module find the libraries beside them ($ORIGIN), and the
# package files locate themselves.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELLORA_INSTALL_HEADERS ${CMAKE_INSTALL_INCLUDEDIR}/vellora)
set(VELLORA_INSTALL_DOCS ${CMAKE_INSTALL_DATAROOTDIR}/doc/vellora)
set(VELLORA_INSTALL_CMAKE ${CMAKE_INSTALL_LIBDIR}/cmake/Vellora)

file(RELATIVE_PATH vellora_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(regsvr vellora-play PROPERTIES INSTALL_RPATH "$ORIGIN/${vellora_bin_to_lib}")
set_target_properties(vellora PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS vellora standin EXPORT VelloraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${VELLORA_INSTALL_HEADERS})
install(TARGETS regsvr vellora-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
  ${PROJECT_SOURCE_DIR}/include/vellora.h
  ${PROJECT_BINARY_DIR}/include/vellora_version.h
  ${PROJECT_SOURCE_DIR}/platform/linux/include/platform.h
  ${PROJECT_SOURCE_DIR}/platform/standin/include/standin_audio_renderer.h
  DESTINATION ${VELLORA_INSTALL_HEADERS})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/linux/include/platform_linux
  DESTINATION ${VELLORA_INSTALL_HEADERS})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VELLORA_INSTALL_DOCS})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${VELLORA_INSTALL_DOCS}/examples
  PATTERN CMakeLists.txt EXCLUDE)

install(EXPORT VelloraTargets NAMESPACE Vellora:: DESTINATION ${VELLORA_INSTALL_CMAKE})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/linux/VelloraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelloraConfig.cmake INSTALL_DESTINATION ${VELLORA_INSTALL_CMAKE})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelloraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelloraConfig.cmake ${PROJECT_BINARY_DIR}/VelloraConfigVersion.cmake
  DESTINATION ${VELLORA_INSTALL_CMAKE})

file(RELATIVE_PATH vellora_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" vellora_pc_to_prefix "${vellora_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/vellora.pc.in ${PROJECT_BINARY_DIR}/vellora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vellora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
