# Read by CPack as it makes the Debian package (CPACK_PROJECT_CONFIG_FILE): the Depends field as
# dpkg-shlibdeps finds it for the binaries in VESPERINE_DEB_BINARIES. CPack's own
# CPACK_DEBIAN_PACKAGE_SHLIBDEPS finds the same, but it also gives the package ldconfig
# maintainer scripts whenever a shared object lies under /usr/lib, modules in their own folders
# included, and a package with a postrm script stays in dpkg's state "rc" after it is removed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# dpkg-shlibdeps reads debian/control from where it runs, though an empty one will do.
set(work ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "")
execute_process(COMMAND dpkg-shlibdeps -O ${VESPERINE_DEB_BINARIES}
                WORKING_DIRECTORY ${work}
                OUTPUT_VARIABLE substitution ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT substitution MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${warnings}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
