# Installing pixo.
#
# `cmake --install <build> --prefix P` installs a C++ library tree:
#   P/lib/libpixo_{host,device,npp}.so.<version>   versioned, SONAME .so.<major>.<minor>
#   P/lib/pixo/modules/<name>.so                   found by the host from its own location
#   P/include/{pixo,hx}/..., P/include/pixo/device/ the public headers
#   P/lib/cmake/pixo/                              find_package(pixo): pixo::host, pixo::device
#   P/lib/pkgconfig/pixo.pc
# Built as a Python package (scikit-build-core sets SKBUILD), the runtime
# pieces go inside the package instead: pixo/lib, pixo/modules, and the
# extension beside the Python sources; no headers or CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(DEFINED SKBUILD)
  set(PIXO_INSTALL_LIBDIR pixo/lib)
  set(PIXO_INSTALL_MODULEDIR pixo/modules)
else()
  set(PIXO_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(PIXO_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/pixo/modules)
endif()
set(PIXO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pixo)

# Relative paths between the installed directories (the prefix is only known
# when installing, and may be moved afterwards).
file(RELATIVE_PATH pixo_modules_from_lib /prefix/${PIXO_INSTALL_LIBDIR} /prefix/${PIXO_INSTALL_MODULEDIR})
file(RELATIVE_PATH pixo_lib_from_modules /prefix/${PIXO_INSTALL_MODULEDIR} /prefix/${PIXO_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" pixo_lib_from_modules "${pixo_lib_from_modules}")

# The platform libraries. Before 1.0 a minor version may change the ABI, so
# the SONAME carries major.minor. The host looks for the modules where this
# file installs them, relative to its own file (platform/host/src/module_loader.cpp).
set(pixo_platform_libraries pixo_host pixo_device)
if(TARGET pixo_npp)
  list(APPEND pixo_platform_libraries pixo_npp)
endif()
set_target_properties(${pixo_platform_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
  INSTALL_RPATH "$ORIGIN")
if(DEFINED SKBUILD)
  # A wheel stores symbolic links as copies: one file per library, named by
  # its SONAME, and no link for linking against it.
  set_target_properties(${pixo_platform_libraries} PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endif()
target_compile_definitions(pixo_host PRIVATE PIXO_MODULES_FROM_LIB="${pixo_modules_from_lib}")
set_target_properties(pixo_host PROPERTIES EXPORT_NAME host)
set_target_properties(pixo_device PROPERTIES EXPORT_NAME device)

# The deliverable modules (pixo_add_module adds every plug-in to
# pixo_modules; the test plug-ins under tests/ are not installed). They find
# the platform libraries beside them or in the installed library directory.
get_property(pixo_module_targets TARGET pixo_modules PROPERTY MANUALLY_ADDED_DEPENDENCIES)
set(pixo_installed_modules)
foreach(module ${pixo_module_targets})
  get_target_property(dir ${module} SOURCE_DIR)
  if(dir MATCHES "^${CMAKE_SOURCE_DIR}/modules/")
    list(APPEND pixo_installed_modules ${module})
  endif()
endforeach()
set_target_properties(${pixo_installed_modules} PROPERTIES
  INSTALL_RPATH "$ORIGIN;$ORIGIN/${pixo_lib_from_modules}")
install(TARGETS ${pixo_installed_modules}
  LIBRARY DESTINATION ${PIXO_INSTALL_MODULEDIR} COMPONENT runtime)

# The public headers of <target>: its include directories in the source tree
# serve the build tree only, and their headers are installed under
# <destination>, which the installed target uses instead.
function(pixo_install_headers target destination)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(interface)
  foreach(dir ${dirs})
    if(dir MATCHES "^${CMAKE_SOURCE_DIR}/")
      list(APPEND interface "$<BUILD_INTERFACE:${dir}>")
      if(NOT DEFINED SKBUILD)
        install(DIRECTORY ${dir}/ DESTINATION ${destination} COMPONENT development
          FILES_MATCHING PATTERN "*.h" PATTERN "*.def")
      endif()
    else()
      list(APPEND interface "${dir}")
    endif()
  endforeach()
  list(APPEND interface "$<INSTALL_INTERFACE:${destination}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${interface}")
endfunction()
# pixo/host.h, pixo/*.h and hx/*.h at the top; the CPU device's
# cuda_runtime.h in a directory of its own, so that it never hides a CUDA
# toolkit's from projects that do not link pixo::device.
pixo_install_headers(pixo_host ${CMAKE_INSTALL_INCLUDEDIR})
pixo_install_headers(pixo_device ${CMAKE_INSTALL_INCLUDEDIR}/pixo/device)

if(DEFINED SKBUILD)
  # The Python package: the extension finds the libraries in pixo/lib.
  if(NOT TARGET pixo_python)
    message(FATAL_ERROR "the Python package cannot be built here (see the messages above)")
  endif()
  file(RELATIVE_PATH pixo_lib_from_package /prefix/pixo /prefix/${PIXO_INSTALL_LIBDIR})
  set_target_properties(pixo_python PROPERTIES INSTALL_RPATH "$ORIGIN/${pixo_lib_from_package}")
  install(TARGETS ${pixo_platform_libraries}
    LIBRARY DESTINATION ${PIXO_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
  install(TARGETS pixo_python LIBRARY DESTINATION pixo COMPONENT python)
  install(DIRECTORY ${PIXO_PYTHON_DIR}/pixo/ DESTINATION pixo COMPONENT python
    FILES_MATCHING PATTERN "*.py")
  return()
endif()

install(TARGETS pixo_host pixo_device EXPORT pixoTargets
  LIBRARY DESTINATION ${PIXO_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
if(TARGET pixo_npp)
  # Used by modules only: no headers, no link for linking against it.
  install(TARGETS pixo_npp LIBRARY DESTINATION ${PIXO_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
endif()

# The CMake package: find_package(pixo CONFIG) gives pixo::host (and
# pixo::device), pixo_VERSION and pixo_MODULE_DIR. The CUDA device links the
# toolkit's runtime for its users too.
set(pixo_config_cuda_dependency "")
if(PIXO_CUDA)
  set(pixo_config_cuda_dependency "find_dependency(CUDAToolkit)")
endif()
install(EXPORT pixoTargets NAMESPACE pixo:: DESTINATION ${PIXO_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pixoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/pixoConfig.cmake
  INSTALL_DESTINATION ${PIXO_INSTALL_CMAKEDIR}
  PATH_VARS PIXO_INSTALL_MODULEDIR)
# Before 1.0, only the same minor version is taken as compatible.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/pixoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/pixoConfig.cmake ${CMAKE_BINARY_DIR}/cmake/pixoConfigVersion.cmake
  DESTINATION ${PIXO_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: paths relative to the file itself, so the tree may be installed
# under any prefix (cmake --install --prefix) or moved.
set(pixo_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pixo_prefix_from_pkgconfig /prefix/${pixo_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" pixo_prefix_from_pkgconfig "${pixo_prefix_from_pkgconfig}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pixo.pc.in ${CMAKE_BINARY_DIR}/cmake/pixo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/pixo.pc DESTINATION ${pixo_pkgconfig_dir} COMPONENT development)
