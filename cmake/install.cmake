# Installation: the library with its public headers, the quillframe tool,
# the component module (when built), a CMake package (Quillframe::quillframe)
# and a pkg-config file.
include(CMakePackageConfigHelpers)

set(QF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillframe)

install(TARGETS quillframe EXPORT QuillframeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  include/quillframe/quillframe.h
  include/quillframe/quillframe_c.h
  include/quillframe/quillframe_errors.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillframe)
install(TARGETS quillframe-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillframe-dxt)
  install(TARGETS quillframe-dxt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT QuillframeTargets NAMESPACE Quillframe:: DESTINATION ${QF_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillframeConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuillframeConfig.cmake INSTALL_DESTINATION ${QF_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuillframeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuillframeConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuillframeConfigVersion.cmake
  DESTINATION ${QF_CMAKE_DIR})

file(RELATIVE_PATH QF_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillframe.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quillframe.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillframe.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
