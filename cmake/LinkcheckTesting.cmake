# linkcheck_discover_tests(<target> LABELS <label>... [ENVIRONMENT <VAR=value>...]
#                          [RESOURCE_LOCK <name>...])
#
# Registers the GoogleTest cases of <target> with CTest, found when ctest runs
# (so building never starts a test binary), with the given labels and
# environment on every case. Cases that share a RESOURCE_LOCK never run at
# the same time.
#
# gtest_discover_tests itself cannot carry these: CMake 3.25 flattens a
# list-valued PROPERTIES entry (two labels, two variables) into separate
# arguments. So the lists are written into a file that CTest reads after the
# discovered cases exist. Values may hold generator expressions.
function(linkcheck_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;ENVIRONMENT;RESOURCE_LOCK")
  if(NOT arg_LABELS)
    message(FATAL_ERROR "linkcheck_discover_tests(${target}): LABELS is required")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    # Case names stay the parameter names, without the printed case bytes
    # (pointers among them) that would change from build to build.
    NO_PRETTY_VALUES
    TEST_LIST ${target}_cases)
  set(properties "LABELS [==[${arg_LABELS}]==]")
  if(arg_ENVIRONMENT)
    string(APPEND properties "\n    ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  if(arg_RESOURCE_LOCK)
    string(APPEND properties "\n    RESOURCE_LOCK [==[${arg_RESOURCE_LOCK}]==]")
  endif()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(GENERATE OUTPUT "${file}" CONTENT
    "if(${target}_cases)\n  set_tests_properties(\${${target}_cases} PROPERTIES\n    ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
