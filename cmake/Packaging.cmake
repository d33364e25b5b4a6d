# What `cmake --install` puts where, and the packages CPack makes of it: natively a Debian
# package, from the Windows build a zip. Both land in VESPERINE_PACKAGE_DIR, named by the
# project's version.
set(VESPERINE_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages CACHE PATH
    "Where the package tests leave the packages they make")
set(VESPERINE_MAINTAINER "The Vesperine developers <vesperine@example.org>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME vesperine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vesperine developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "colour-match keyer video effect, for plug-in and frei0r hosts")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Binaries go out without their symbols and debug sections.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The OpenFX bundle as the build makes it: the binary (installed as a target, so that CPack
# strips it) and the icon.
function(vesperine_install_ofx_bundle bundle)
  install(TARGETS vesperine_ofx
          LIBRARY DESTINATION ${bundle}/Contents/${VESPERINE_OFX_ARCHITECTURE}
          RUNTIME DESTINATION ${bundle}/Contents/${VESPERINE_OFX_ARCHITECTURE})
  install(FILES ofx/vesperine-icon.png DESTINATION ${bundle}/Contents/Resources
          RENAME ${VESPERINE_OFX_IDENTIFIER}.png)
endfunction()

# Both packages carry the README as it reads beside the installed programs, with the pictures
# it shows.
set(VESPERINE_PACKAGED_README ${CMAKE_BINARY_DIR}/packaged/README.md)
add_custom_command(OUTPUT ${VESPERINE_PACKAGED_README}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/README.md
          -DOUTPUT=${VESPERINE_PACKAGED_README} -P ${PROJECT_SOURCE_DIR}/cmake/PackagedReadme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/PackagedReadme.cmake
  COMMENT "Writing the packaged README"
  VERBATIM)
add_custom_target(vesperine_packaged_readme ALL DEPENDS ${VESPERINE_PACKAGED_README})
file(GLOB readme_pictures ${PROJECT_SOURCE_DIR}/docs/*.png)

if(WIN32)
  # Unzipped, the folder is what a host's plug-in folder takes (the DLL), with the report
  # program beside it, which finds the DLL there.
  install(TARGETS vesperine LIBRARY DESTINATION . RUNTIME DESTINATION .)
  install(TARGETS vesperine-info RUNTIME DESTINATION .)
  install(FILES ${VESPERINE_PACKAGED_README} CHANGELOG.md DESTINATION .)
  install(FILES ${readme_pictures} DESTINATION docs)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  # Both programs carry MinGW-w64's runtime and its threads library inside them (they link
  # statically, to need only system DLLs), whose licences ask for their notices to go along.
  set(VESPERINE_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-x86-64-dev/copyright CACHE FILEPATH
      "The copyright file of the MinGW-w64 runtime linked into the Windows programs")
  if(EXISTS ${VESPERINE_MINGW_COPYRIGHT})
    file(READ ${VESPERINE_MINGW_COPYRIGHT} mingw_copyright)
    file(WRITE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt
"vesperine.dll, vesperine.ofx (in the OpenFX bundle) and vesperine-info.exe contain
parts of the MinGW-w64 runtime
(mingw-w64-crt and winpthreads), and of GCC's libgcc and libstdc++, which are
under the GPL version 3 with the GCC Runtime Library Exception. The copyright
and licence notices of the MinGW-w64 runtime, as Debian gives them, follow.

${mingw_copyright}")
    install(FILES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
  else()
    message(WARNING "No ${VESPERINE_MINGW_COPYRIGHT}: the zip lacks the runtime's notices")
  endif()

  # The OpenFX bundle, for C:\Program Files\Common Files\OFX\Plugins\.
  vesperine_install_ofx_bundle(vesperine.ofx.bundle)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vesperine-${PROJECT_VERSION}-win64)
  set(VESPERINE_PACKAGE_FILE ${CPACK_PACKAGE_FILE_NAME}.zip)
else()
  # The command finds the module in lib/vesperine/ beside its bin/, wherever the package is
  # unpacked. The frei0r module installs itself in lib/frei0r-1/, where frei0r hosts look.
  install(TARGETS vesperine-cli RUNTIME DESTINATION bin)
  install(TARGETS vesperine LIBRARY DESTINATION lib/vesperine)
  install(FILES ${VESPERINE_DESCRIPTOR} DESTINATION lib/vesperine)
  # OpenFX hosts on Linux look in /usr/OFX/Plugins/.
  vesperine_install_ofx_bundle(OFX/Plugins/vesperine.ofx.bundle)

  # Debian wants the changelog in its own form, compressed without a time stamp, and the
  # copyright file in its machine-readable form.
  set(debian_changelog ${CMAKE_BINARY_DIR}/changelog)
  set(compressed_changelog ${debian_changelog}.gz)
  add_custom_command(OUTPUT ${compressed_changelog}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${debian_changelog}
            -DPACKAGE=${CPACK_PACKAGE_NAME} -DVERSION=${PROJECT_VERSION}
            -DMAINTAINER=${VESPERINE_MAINTAINER} -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
    COMMAND gzip -9 -n -f ${debian_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
    COMMENT "Writing the changelog for the Debian package"
    VERBATIM)
  configure_file(cli/vesperine.1.in ${CMAKE_BINARY_DIR}/vesperine.1.configured @ONLY)
  set(compressed_manual ${CMAKE_BINARY_DIR}/vesperine.1.gz)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/vesperine.1
    COMMAND write-manual ${CMAKE_BINARY_DIR}/vesperine.1.configured ${CMAKE_BINARY_DIR}/vesperine.1
    DEPENDS write-manual ${CMAKE_BINARY_DIR}/vesperine.1.configured
    COMMENT "Writing the manual page"
    VERBATIM)
  add_custom_command(OUTPUT ${compressed_manual}
    COMMAND gzip -9 -n -k -f ${CMAKE_BINARY_DIR}/vesperine.1
    DEPENDS ${CMAKE_BINARY_DIR}/vesperine.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(vesperine_package_documents ALL
                    DEPENDS ${compressed_changelog} ${compressed_manual})
  install(FILES ${VESPERINE_PACKAGED_README} ${compressed_changelog} cmake/debian/copyright
          DESTINATION share/doc/vesperine)
  install(FILES ${readme_pictures} DESTINATION share/doc/vesperine/docs)
  install(FILES ${compressed_manual} DESTINATION share/man/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_FILE_NAME vesperine_${PROJECT_VERSION}_amd64)
  set(VESPERINE_PACKAGE_FILE ${CPACK_PACKAGE_FILE_NAME}.deb)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESPERINE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are those of the libraries the binaries link, as dpkg-shlibdeps finds them
  # when CPack runs, with no maintainer scripts: nothing goes into ldconfig's path.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackDebianDepends.cmake CONTENT
"set(VESPERINE_DEB_BINARIES \"$<TARGET_FILE:vesperine-cli>;$<TARGET_FILE:vesperine>;$<TARGET_FILE:vesperine_frei0r>\")
include(\"${PROJECT_SOURCE_DIR}/cmake/DebianDepends.cmake\")
")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackDebianDepends.cmake)
  # CPack puts the summary above it; lines stay under Debian's 80 columns.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Vesperine makes every pixel close enough to a chosen key colour fully
transparent while keeping its colour, and passes every other pixel through.
Optional stages add a hard half-transparent drop shadow, show the matte as
grey and smooth the edge of the key.
.
This package holds the vesperine command, which keys PNG pictures and raw
video frames (ffmpeg can feed and take them) with the effect module in
/usr/lib/vesperine, and the same effect as a frei0r module in
/usr/lib/frei0r-1, where ffmpeg and MLT find it, and as an OpenFX plug-in in
/usr/OFX/Plugins, where Natron, Resolve, Nuke and MLT find it.")
endif()

include(CPack)

if(VESPERINE_TESTS AND NOT VESPERINE_SANITIZE AND NOT VESPERINE_FUZZ)
  # Only the plain build is packaged; its tests make the package and check it.
  add_subdirectory(tests/package)
endif()
