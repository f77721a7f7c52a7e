# Install rules, exported package config and Debian packaging.
#
# Two install components:
#   linkcheck  the command, bin/linkcheck. The Debian package holds it alone,
#              so that the package needs nothing but the C library and the
#              OpenCL ICD loader.
#   dev        the OpenCL bridge for other CMake projects: bridge.h, the static
#              library and the `linkcheck` package config, which provides
#              linkcheck::generator_opencl (find_package(linkcheck)).
# `cmake --install <build>` installs both.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# generator_opencl exports $<INSTALL_INTERFACE:include>; a header installed
# anywhere else would leave consumers with an include path that does not exist.
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  message(FATAL_ERROR "CMAKE_INSTALL_INCLUDEDIR must be 'include' (got "
                      "'${CMAKE_INSTALL_INCLUDEDIR}'): generator_opencl's "
                      "installed include path is <prefix>/include")
endif()

set(linkcheck_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/linkcheck")

install(TARGETS linkcheck
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT linkcheck)
# The compiler versions that every object's .comment section records say
# nothing to the loader or to a user of the package; Debian drops them.
set(linkcheck_drop_comment [[
  execute_process(
    COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment
            "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/linkcheck"
    RESULT_VARIABLE linkcheck_objcopy_result)
  if(NOT linkcheck_objcopy_result EQUAL 0)
    message(FATAL_ERROR "objcopy could not drop .comment from linkcheck")
  endif()
]])
string(CONFIGURE "${linkcheck_drop_comment}" linkcheck_drop_comment @ONLY)
install(CODE "${linkcheck_drop_comment}" COMPONENT linkcheck)

# The man page and the changelog, compressed as Debian ships them; -n keeps
# the file name and time out of the gzip header, so builds stay identical.
find_program(LINKCHECK_GZIP gzip REQUIRED)
set(linkcheck_docs)
foreach(doc linkcheck.1 changelog)
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/packaging/${doc}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/packaging"
    COMMAND "${LINKCHECK_GZIP}" -9nc "${PROJECT_SOURCE_DIR}/packaging/${doc}"
            > "${PROJECT_BINARY_DIR}/packaging/${doc}.gz"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${doc}"
    VERBATIM)
  list(APPEND linkcheck_docs "${PROJECT_BINARY_DIR}/packaging/${doc}.gz")
endforeach()
add_custom_target(linkcheck_docs ALL DEPENDS ${linkcheck_docs})
install(FILES "${PROJECT_BINARY_DIR}/packaging/linkcheck.1.gz"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT linkcheck)
install(FILES
  "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  "${PROJECT_SOURCE_DIR}/packaging/copyright"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT linkcheck)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides"
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
  RENAME linkcheck COMPONENT linkcheck)

# The library links linkcheck_unit_options only inside the build tree
# ($<BUILD_INTERFACE:...>), so that target stays out of the export set.
install(TARGETS linkcheck_generator_opencl EXPORT linkcheckTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev)
install(FILES "${PROJECT_SOURCE_DIR}/internal/generator/opencl/bridge.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/generator/opencl" COMPONENT dev)
install(EXPORT linkcheckTargets
  NAMESPACE linkcheck::
  DESTINATION "${linkcheck_config_dir}" COMPONENT dev)

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/linkcheckConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/linkcheckConfig.cmake"
  INSTALL_DESTINATION "${linkcheck_config_dir}")
# Before 1.0 a minor release may change the bridge, so only the same minor
# version counts as compatible.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/linkcheckConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/linkcheckConfig.cmake"
  "${PROJECT_BINARY_DIR}/linkcheckConfigVersion.cmake"
  DESTINATION "${linkcheck_config_dir}" COMPONENT dev)

# Debian package of the command: `cpack --config <build>/CPackConfig.cmake`
# (scripts/check-package builds and checks it).
set(LINKCHECK_PACKAGE_MAINTAINER
    "linkcheck maintainers <linkcheck-maintainers@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME linkcheck)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "check that a program linking OpenCL and GPU layers loads here")
# Lines of the extended description are kept under 80 columns for dpkg.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "linkcheck links an OpenCL bridge, a WebGPU-style GPU layer with software,\n"
    "Vulkan and OpenGL ES backends, a shader translator and a foreign-function\n"
    "call facility into one executable. Running it shows that this machine's\n"
    "loader accepts that executable: it exits 0, prints nothing, reads no file\n"
    "and touches no GPU.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the command's component goes into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};linkcheck;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LINKCHECK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the executable's NEEDED entries and symbol versions
# (dpkg-shlibdeps): the C library and the OpenCL ICD loader.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
