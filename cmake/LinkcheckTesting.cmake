# linkcheck_test_code(<target>)
#
# Marks <target> as test code, compiled for the compiler's time rather than
# for speed: most of a test executable's compile goes into optimising
# GoogleTest's expanded macros, and -Og halves it, while the code under test,
# in the units the test links, stays optimised as shipped. In Debug builds
# test code is at -O0, also where a sanitizer preset optimises the units a
# little. -Og still optimises, so _FORTIFY_SOURCE keeps working.
function(linkcheck_test_code target)
  target_compile_options(${target} PRIVATE $<IF:$<CONFIG:Debug>,-O0,-Og>)
endfunction()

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
#
# Each label also collects its targets, so that a build can make just the
# executables one label's tests need (linkcheck_label_targets below).
function(linkcheck_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;ENVIRONMENT;RESOURCE_LOCK")
  if(NOT arg_LABELS)
    message(FATAL_ERROR "linkcheck_discover_tests(${target}): LABELS is required")
  endif()
  linkcheck_test_code(${target})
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
  linkcheck_label_programs(${target} LABELS ${arg_LABELS})
endfunction()

# linkcheck_label_programs(<target>... LABELS <label>...)
#
# Records that tests with these labels run these targets, for tests declared
# with a plain add_test (linkcheck_discover_tests records its own).
function(linkcheck_label_programs)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LABELS")
  foreach(label IN LISTS arg_LABELS)
    set_property(GLOBAL APPEND PROPERTY LINKCHECK_LABEL_TARGETS_${label}
      ${arg_UNPARSED_ARGUMENTS})
  endforeach()
endfunction()

# linkcheck_label_targets(<label>...)
#
# Declares tests_<label> for each label: a target that builds every test
# executable registered with that label (and, through their dependencies,
# the programs they run), and nothing else. The sanitizer builds make only
# tests_sanitize and tests_tsan, since they run only those suites. Call it
# after every test is declared.
function(linkcheck_label_targets)
  foreach(label IN LISTS ARGN)
    get_property(targets GLOBAL PROPERTY LINKCHECK_LABEL_TARGETS_${label})
    if(NOT targets)
      message(FATAL_ERROR "linkcheck_label_targets: no test has the label ${label}")
    endif()
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${targets})
  endforeach()
endfunction()

# The environment of every test that may open a GPU driver: pinned to Mesa's
# CPU implementations (lavapipe; llvmpipe without a window system), so that
# no GPU is touched, with Mesa's shader cache off and the Vulkan loader's
# user-level layer search pointed into the build tree instead of the user's
# home, implicit layers left out.
set(LINKCHECK_GPU_TEST_ENVIRONMENT
  "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
  "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
  "__EGL_VENDOR_LIBRARY_FILENAMES=/usr/share/glvnd/egl_vendor.d/50_mesa.json"
  "EGL_PLATFORM=surfaceless"
  "LIBGL_ALWAYS_SOFTWARE=1"
  "MESA_SHADER_CACHE_DISABLE=true"
  "VK_LOADER_LAYERS_DISABLE=~implicit~"
  "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-home/config"
  "XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-home/data"
  "XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/test-home/cache")

# linkcheck_test(<name> SOURCES <src>... LABELS <label>... [DEPS <target>...]
#                [RUNS <target>...] [DEFINITIONS <def>...] [GPU]
#                [ENVIRONMENT <VAR=value>...] [RESOURCE_LOCK <name>...])
#
# Declares one GoogleTest executable and registers its cases: the sources,
# linked with the given dependencies, GoogleTest's main and the shared test
# helpers (tests/support), compiled as test code (linkcheck_test_code) and
# discovered with the labels, environment and locks of
# linkcheck_discover_tests.
#   RUNS        programs the cases start (a command under test): built
#               before the test
#   DEFINITIONS compile definitions, e.g. the path of such a program
#   GPU         the cases may open a GPU driver: they get
#               LINKCHECK_GPU_TEST_ENVIRONMENT before their own ENVIRONMENT
function(linkcheck_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GPU" ""
    "SOURCES;LABELS;DEPS;RUNS;DEFINITIONS;ENVIRONMENT;RESOURCE_LOCK")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "linkcheck_test(${name}): SOURCES is required")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} linkcheck::test_support
    GTest::gtest_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_RUNS)
    add_dependencies(${name} ${arg_RUNS})
  endif()
  set(environment ${arg_ENVIRONMENT})
  if(arg_GPU)
    set(environment ${LINKCHECK_GPU_TEST_ENVIRONMENT} ${arg_ENVIRONMENT})
  endif()
  set(discover_args LABELS ${arg_LABELS})
  if(environment)
    list(APPEND discover_args ENVIRONMENT ${environment})
  endif()
  if(arg_RESOURCE_LOCK)
    list(APPEND discover_args RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
  linkcheck_discover_tests(${name} ${discover_args})
endfunction()
