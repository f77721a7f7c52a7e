# Driver of install.package_config (cmake -P). Every step stops the test with
# FATAL_ERROR and the step's output when it goes wrong.
#
# Inputs (-D): BUILD_DIR, WORK_DIR, CONFIG, BINDIR, LIBDIR, PACKAGE_VERSION,
# CONSUMER_SOURCE_DIR, GENERATOR, MAKE_PROGRAM, CXX_COMPILER, SANITIZE.
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR WORK_DIR BINDIR LIBDIR PACKAGE_VERSION
            CONSUMER_SOURCE_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "install_test: -D${var}=... is required")
  endif()
endforeach()

# Runs a command; on a non-zero exit stops with its output.
function(run_step what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install_test: ${what} failed (${rc}):\n"
                        "${ARGN}\n--- stdout\n${out}\n--- stderr\n${err}")
  endif()
endfunction()

# A fresh start, so that nothing left by an earlier run can stand in for a
# file this build failed to install.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/no-vendors")

set(config_args "")
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
run_step("cmake --install"
  "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})

# The installed tree holds exactly these files.
if(CONFIG)
  string(TOLOWER "${CONFIG}" config_suffix)
else()
  set(config_suffix noconfig)
endif()
set(package_dir "${LIBDIR}/cmake/linkcheck")
set(expected
  "${BINDIR}/linkcheck"
  "share/doc/linkcheck/changelog.gz"
  "share/doc/linkcheck/copyright"
  "share/lintian/overrides/linkcheck"
  "share/man/man1/linkcheck.1.gz"
  "include/generator/opencl/bridge.h"
  "${LIBDIR}/libgenerator_opencl.a"
  "${package_dir}/linkcheckConfig.cmake"
  "${package_dir}/linkcheckConfigVersion.cmake"
  "${package_dir}/linkcheckTargets.cmake"
  "${package_dir}/linkcheckTargets-${config_suffix}.cmake")
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}"
     "${prefix}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  list(JOIN expected "\n  " expected_text)
  list(JOIN installed "\n  " installed_text)
  message(FATAL_ERROR "install_test: installed tree under ${prefix} differs\n"
                      "expected:\n  ${expected_text}\ninstalled:\n  ${installed_text}")
endif()

# The installed command starts, exits 0 and says nothing.
execute_process(COMMAND "${prefix}/${BINDIR}/linkcheck"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "install_test: installed linkcheck exited ${rc} "
                      "(expected 0, silent)\n--- stdout\n${out}\n--- stderr\n${err}")
endif()

# Configures the consumer against the installed prefix alone, asking for
# `wanted_version`; sets `<out_rc>` and `<out_text>`.
function(configure_consumer build_dir wanted_version out_rc out_text)
  set(extra "")
  if(MAKE_PROGRAM)
    list(APPEND extra "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
  endif()
  if(CONFIG)
    list(APPEND extra "-DCMAKE_BUILD_TYPE=${CONFIG}")
  endif()
  # A sanitized library needs the sanitizer runtime at the consumer's link.
  if(SANITIZE)
    list(APPEND extra "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}"
      -S "${CONSUMER_SOURCE_DIR}" -B "${build_dir}" -G "${GENERATOR}"
      "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      "-DCMAKE_PREFIX_PATH=${prefix}"
      # Only the install tree may answer: no user or system package registry.
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
      "-DLINKCHECK_WANTED_VERSION=${wanted_version}"
      ${extra}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_text} "--- stdout\n${out}\n--- stderr\n${err}" PARENT_SCOPE)
endfunction()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" _ "${PACKAGE_VERSION}")
set(major "${CMAKE_MATCH_1}")
set(minor "${CMAKE_MATCH_2}")
math(EXPR next_major "${major} + 1")

# A request for the next major version must be refused by the version file.
set(refused_dir "${WORK_DIR}/consumer-refused")
configure_consumer("${refused_dir}" "${next_major}.0" rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "install_test: find_package(linkcheck ${next_major}.0) "
                      "accepted version ${PACKAGE_VERSION}\n${text}")
endif()
if(NOT text MATCHES "compatible with requested version")
  message(FATAL_ERROR "install_test: find_package(linkcheck ${next_major}.0) "
                      "failed for another reason than the version\n${text}")
endif()

# The version a dependent project writes is accepted, from this prefix.
set(consumer_dir "${WORK_DIR}/consumer-build")
configure_consumer("${consumer_dir}" "${major}.${minor}" rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install_test: configuring the consumer failed (${rc})\n${text}")
endif()
file(STRINGS "${consumer_dir}/CMakeCache.txt" found_dir REGEX "^linkcheck_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
file(REAL_PATH "${prefix}/${package_dir}" want_dir)
if(NOT EXISTS "${found_dir}")
  message(FATAL_ERROR "install_test: consumer found linkcheck at "
                      "'${found_dir}', expected ${want_dir}")
endif()
file(REAL_PATH "${found_dir}" found_dir)
if(NOT found_dir STREQUAL want_dir)
  message(FATAL_ERROR "install_test: consumer found linkcheck at "
                      "${found_dir}, expected ${want_dir}")
endif()

run_step("building the consumer" "${CMAKE_COMMAND}" --build "${consumer_dir}")
run_step("running the consumer" "${consumer_dir}/consumer")
