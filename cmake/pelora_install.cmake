# Installation: GNU folders, run paths relative to the file, the CMake package and the pkg-config
# files of the kit. Each target names its own rule (pelora_install_library, _plugin, _program);
# pelora_install_package, called once after them, writes what find_package and pkg-config read.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Run paths in the build tree name their folders relative to the file ($ORIGIN), as the installed
# files do, so neither a moved build tree nor an install reaches back into the build folder.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
# Installed targets are linked with their install run path, which fits the build tree's lib/ and
# bin/ too: rewriting it at install time would need a padded build run path, whose empty entries
# the loader reads as the working folder.

# The loader finds a plug-in named by its bare file name beside libpelora_core.so.
set(PELORA_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR})
# The default wordguard package and the package and model writers.
set(PELORA_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/pelora)
set(PELORA_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pelora)
file(RELATIVE_PATH pelora_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(PELORA_PROGRAM_RPATH "\$ORIGIN/${pelora_bin_to_lib}")
if(NOT pelora_bin_to_lib STREQUAL "../lib")
  # The build tree's own layout (a multiarch libdir, say).
  string(APPEND PELORA_PROGRAM_RPATH ":\$ORIGIN/../lib")
endif()

# pelora_install_library(<target>): a library an application links: versioned file name, SONAME
# lib<name>.so.<major>, and a place in the CMake package as pelora::<target>.
function(pelora_install_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "\$ORIGIN"
                        BUILD_WITH_INSTALL_RPATH ON)
  target_include_directories(${target} INTERFACE
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT peloraTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The same name inside the kit's build (examples/ builds there and against an install).
  add_library(pelora::${target} ALIAS ${target})
endfunction()

# pelora_install_plugin(<target>): a plug-in file, installed where the core finds it by name.
function(pelora_install_plugin target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} LIBRARY DESTINATION ${PELORA_PLUGIN_INSTALL_DIR})
endfunction()

# pelora_install_program(<target>): a program in bin/ that finds the libraries in lib/.
function(pelora_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${PELORA_PROGRAM_RPATH}"
                        BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# pelora_install_package(): the public headers, peloraConfig.cmake with its version file and
# targets, and pelora.pc / pelora_aux.pc.
function(pelora_install_package)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  install(EXPORT peloraTargets NAMESPACE pelora:: DESTINATION ${PELORA_CMAKE_INSTALL_DIR})
  set(dir ${CMAKE_BINARY_DIR}/generated/install)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/peloraConfig.cmake.in
    ${dir}/peloraConfig.cmake
    INSTALL_DESTINATION ${PELORA_CMAKE_INSTALL_DIR}
    PATH_VARS PELORA_PLUGIN_INSTALL_DIR PELORA_DATA_INSTALL_DIR)
  # Within a major version the interface only grows.
  write_basic_package_version_file(${dir}/peloraConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${dir}/peloraConfig.cmake ${dir}/peloraConfigVersion.cmake
          DESTINATION ${PELORA_CMAKE_INSTALL_DIR})

  # The .pc files find the prefix from their own place (pkg-config's pcfiledir), so they follow
  # the tree when it moves, as the libraries and peloraConfig.cmake do. They are written at
  # install time, where `cmake --install --prefix` has fixed the folders; a libdir given as an
  # absolute path names the prefix as it stands.
  foreach(pc pelora pelora_aux)
    install(CODE "
      set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
      if(NOT IS_ABSOLUTE \"${CMAKE_INSTALL_LIBDIR}\")
        file(RELATIVE_PATH up \"/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" /)
        # The path to the root comes with a trailing slash.
        string(REGEX REPLACE \"/$\" \"\" up \"\${up}\")
        set(prefix \"\\\${pcfiledir}/\${up}\")
      endif()
      set(PROJECT_VERSION \"${PROJECT_VERSION}\")
      set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
      set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
      set(PELORA_PLUGIN_INSTALL_DIR \"${PELORA_PLUGIN_INSTALL_DIR}\")
      set(PELORA_DATA_INSTALL_DIR \"${PELORA_DATA_INSTALL_DIR}\")
      set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${pc}.pc\")
      message(STATUS \"Installing: \${pc_file}\")
      configure_file(\"${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in\" \"\${pc_file}\" @ONLY)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")
      ")
  endforeach()
endfunction()
