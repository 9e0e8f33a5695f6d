# What `cmake --install` puts into a prefix for the people who write hosts: the driver library,
# the boundary header, the substitute host's services module with its header, the `vekorv` tool,
# a CMake package (find_package(VekORV)), pkg-config files, and the host page with its example.
# cpack makes a Debian package of the native build and a zip of the windows build.
#
# Layout of a prefix:
#   include/vekorv/abi.h            the boundary (records, services, the 27 exports)
#   include/vekorv/host_services.h  the VekHost module's services and its counters
#   lib/libVekORV.so, lib/libVekHost.so           (windows: bin/VekORV.dll, bin/VekHost.dll,
#   bin/vekorv                                     bin/vekorv.exe, lib/VekHost.dll.a)
#   lib/cmake/VekORV/               VekORVConfig.cmake and the imported targets
#   lib/pkgconfig/vekorv.pc, vekhost.pc
#   share/doc/vekorv/               host.md and examples/list_values.c
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEKORV_VERSION ${PROJECT_VERSION})  # from the file VERSION
set(vekorv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VekORV)
set(vekorv_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vekorv)

# The boundary header as a target of its own, so that a host's build takes its include folder
# from the package.
add_library(vekorv_headers INTERFACE)
target_include_directories(vekorv_headers INTERFACE
                           $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(vekorv_headers PROPERTIES EXPORT_NAME headers)

# The services module includes "vekorv/abi.h"; a host that links it gets the include folder.
target_link_libraries(VekHost INTERFACE vekorv_headers)
# The driver library is loaded by path, never linked; its imported target only tells a host's
# build where it lies ($<TARGET_FILE:VekORV::driver>).
set_target_properties(VekORV PROPERTIES EXPORT_NAME driver)

install(TARGETS vekorv_headers EXPORT VekORVTargets)
install(TARGETS VekORV VekHost EXPORT VekORVTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vekorv/abi.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekorv)
install(FILES ${PROJECT_SOURCE_DIR}/host/services.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekorv RENAME host_services.h)

# The command-line host loads the driver library and the services module from its own folder.
# On Linux it lives in lib/vekorv/ beside links to both libraries, and bin/vekorv links to it.
if(TARGET vekorv)
  if(WIN32)
    install(TARGETS vekorv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    set(vekorv_tool_dir ${CMAKE_INSTALL_LIBDIR}/vekorv)
    set_target_properties(vekorv PROPERTIES INSTALL_RPATH "$ORIGIN/..")
    install(TARGETS vekorv RUNTIME DESTINATION ${vekorv_tool_dir})
    file(RELATIVE_PATH bin_to_tool /${CMAKE_INSTALL_BINDIR} /${vekorv_tool_dir}/vekorv)
    install(CODE "
      set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      foreach(lib libVekORV.so libVekHost.so)
        file(CREATE_LINK ../\${lib} \"\${prefix}/${vekorv_tool_dir}/\${lib}\" SYMBOLIC)
      endforeach()
      file(MAKE_DIRECTORY \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
      file(CREATE_LINK ${bin_to_tool} \"\${prefix}/${CMAKE_INSTALL_BINDIR}/vekorv\" SYMBOLIC)")
  endif()
endif()

install(EXPORT VekORVTargets NAMESPACE VekORV:: DESTINATION ${vekorv_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VekORVConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cmake/VekORVConfig.cmake
                              INSTALL_DESTINATION ${vekorv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/VekORVConfigVersion.cmake
                                 VERSION ${VEKORV_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/VekORVConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/VekORVConfigVersion.cmake
        DESTINATION ${vekorv_cmake_dir})

# pkg-config: the files find their prefix from where they lie, so the package moves with it.
file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
if(WIN32)
  set(VEKORV_DRIVER_IN_PREFIX ${CMAKE_INSTALL_BINDIR}/VekORV.dll)
else()
  set(VEKORV_DRIVER_IN_PREFIX ${CMAKE_INSTALL_LIBDIR}/libVekORV.so)
endif()
set(VEKORV_PC_LIBS "")
if(CMAKE_DL_LIBS)
  set(VEKORV_PC_LIBS -l${CMAKE_DL_LIBS})
endif()
foreach(pc vekorv vekhost)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/cmake/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/host.md DESTINATION ${vekorv_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/list_values.c
        DESTINATION ${vekorv_doc_dir}/examples)

# The install test: install into a temporary prefix, build the example against it with
# find_package and with pkg-config, run it on the samples; package with cpack.
if(NOT VEKORV_SANITIZE AND EXISTS ${PROJECT_SOURCE_DIR}/tests/install/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()

# ---- cpack: a Debian package of the native build, a zip of the windows build ----------------
set(CPACK_PACKAGE_NAME vekorv)
set(CPACK_PACKAGE_VENDOR "VekORV developers")
set(CPACK_PACKAGE_VERSION ${VEKORV_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Read-only data-access driver for file-system roots and DAT measurements")
set(CPACK_PACKAGE_CONTACT "VekORV developers <vekorv@localhost>")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  if(EXISTS ${PROJECT_SOURCE_DIR}/python/CMakeLists.txt)
    # The Python package in the same package reads values into numpy arrays.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The driver library libVekORV.so, its boundary header, the substitute host's services\n\
module libVekHost.so, the command-line host vekorv, a CMake package and pkg-config files.")
endif()
include(CPack)
