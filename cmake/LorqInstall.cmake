# Installation: the headers under include/lorq (so "tds/Tds7Session.h" and the other include
# paths stay as they are), one static library per layer, the CMake package Lorq (imported
# targets Lorq::<layer> carrying their dependencies) and a pkg-config file lorq-<layer>.pc each.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LORQ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lorq)
# The .pc files find the prefix from where they lie, so that an install into any prefix
# (cmake --install --prefix DIR) is found where it was put.
file(RELATIVE_PATH LORQ_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" LORQ_PC_TO_PREFIX "${LORQ_PC_TO_PREFIX}")

# A library built with the sanitizers needs their run-time in every program that links it.
set(lorq_runtime_link_flags)
if(LORQ_SANITIZE)
  list(APPEND lorq_runtime_link_flags -fsanitize=address,undefined)
endif()
if(LORQ_TSAN)
  list(APPEND lorq_runtime_link_flags -fsanitize=thread)
endif()

set(lorq_installed_layers)
foreach(layer rtl common security tls tds sqlserver ide orvane quillet brannock)
  if(NOT TARGET lorq_${layer})
    continue()
  endif()
  list(APPEND lorq_installed_layers ${layer})
  set_target_properties(lorq_${layer} PROPERTIES EXPORT_NAME ${layer})
  if(lorq_runtime_link_flags)
    target_link_options(lorq_${layer} INTERFACE
                        "$<INSTALL_INTERFACE:${lorq_runtime_link_flags}>")
  endif()
  install(TARGETS lorq_${layer} EXPORT LorqTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lorq)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/${layer}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lorq/${layer}
          FILES_MATCHING PATTERN "*.h")

  # The pkg-config file: the layers below as Requires (the libraries are static, so everything
  # they use is needed at link time, not only in Libs.private), zlib and libcrypto by their own
  # .pc files, threads and the dynamic loader as flags.
  set(pc_requires)
  set(pc_libs)
  set(pc_cflags)
  get_target_property(deps lorq_${layer} INTERFACE_LINK_LIBRARIES)
  if(NOT deps)
    set(deps)
  endif()
  foreach(dep ${deps})
    if(dep MATCHES "^lorq_(.+)$")
      list(APPEND pc_requires lorq-${CMAKE_MATCH_1})
    elseif(dep STREQUAL "OpenSSL::Crypto")
      list(APPEND pc_requires "libcrypto >= 3")
    elseif(dep STREQUAL "ZLIB::ZLIB")
      list(APPEND pc_requires zlib)
    elseif(dep STREQUAL "Threads::Threads")
      list(APPEND pc_cflags -pthread)
      list(APPEND pc_libs -pthread)
    elseif(dep MATCHES "^\\$<" OR dep MATCHES "::")
      message(FATAL_ERROR "lorq_${layer}: no pkg-config form for the dependency ${dep}")
    else()
      list(APPEND pc_libs -l${dep})
    endif()
  endforeach()
  list(APPEND pc_libs ${lorq_runtime_link_flags})
  list(JOIN pc_requires ", " LORQ_PC_REQUIRES)
  list(JOIN pc_libs " " LORQ_PC_LIBS)
  list(JOIN pc_cflags " " LORQ_PC_CFLAGS)
  set(LORQ_PC_LAYER ${layer})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/lorq-layer.pc.in
                 ${CMAKE_BINARY_DIR}/pkgconfig/lorq-${layer}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/lorq-${layer}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(EXPORT LorqTargets NAMESPACE Lorq:: DESTINATION ${LORQ_INSTALL_CMAKEDIR})
set(LORQ_CONFIG_LAYERS ${lorq_installed_layers})
set(LORQ_INSTALLED_LAYERS ${lorq_installed_layers})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/LorqConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/LorqConfig.cmake
                              INSTALL_DESTINATION ${LORQ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/LorqConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/LorqConfig.cmake ${CMAKE_BINARY_DIR}/LorqConfigVersion.cmake
        DESTINATION ${LORQ_INSTALL_CMAKEDIR})
