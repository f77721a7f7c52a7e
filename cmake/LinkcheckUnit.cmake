# linkcheck_unit(<name> SOURCES <src>... [DEPS <target>...] [REGISTERS] [ARCHIVE])
#
# Declares one unit of linkcheck: the target linkcheck_<name> with the alias
# linkcheck::<name>, the include root internal/, the unit compile options (no
# exceptions, no RTTI) and the given dependencies as public ones. The unit is
# appended to the one list (global property LINKCHECK_UNITS) that linkcheck
# and both start-up-order builds link from, so a new unit is this one call.
#
# REGISTERS  the unit does start-up work of its own (a backend registering
#            itself, a table): the load-time tests look for it in linkcheck.
# ARCHIVE    a static library (installed for other projects) instead of an
#            OBJECT library. It is linked whole all the same.
#
# Units are OBJECT libraries: nothing refers to a self-registering backend by
# name, and an archive member nothing refers to is left out of the link.
function(linkcheck_unit name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "REGISTERS;ARCHIVE" "" "SOURCES;DEPS")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "linkcheck_unit(${name}): SOURCES is required")
  endif()
  set(target linkcheck_${name})
  if(arg_ARCHIVE)
    add_library(${target} STATIC ${arg_SOURCES})
    # Installed and exported under its own name (linkcheck::<name>,
    # lib<name>.a), without the build tree's prefix.
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME ${name} EXPORT_NAME ${name})
  else()
    add_library(${target} OBJECT ${arg_SOURCES})
  endif()
  add_library(linkcheck::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/internal>)
  target_link_libraries(${target}
    PUBLIC ${arg_DEPS}
    PRIVATE $<BUILD_INTERFACE:linkcheck_unit_options>)
  set_target_properties(${target} PROPERTIES
    LINKCHECK_UNIT_REGISTERS "${arg_REGISTERS}"
    LINKCHECK_UNIT_ARCHIVE "${arg_ARCHIVE}")
  set_property(GLOBAL APPEND PROPERTY LINKCHECK_UNITS ${target})
endfunction()

# linkcheck_link_units(<target> [REVERSE])
#
# Links every declared unit into <target>, in declaration order or reversed.
# The order of the link line is the order the units' start-up initialisers
# run in; a correct unit works in either. Call it after every unit is
# declared (after add_subdirectory(internal)).
function(linkcheck_link_units target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "REVERSE" "" "")
  get_property(units GLOBAL PROPERTY LINKCHECK_UNITS)
  if(arg_REVERSE)
    list(REVERSE units)
  endif()
  foreach(unit IN LISTS units)
    get_target_property(archive ${unit} LINKCHECK_UNIT_ARCHIVE)
    if(archive)
      # Nothing in the program calls into it, so a plain archive would let
      # the linker drop every member.
      target_link_libraries(${target} PRIVATE
        "$<LINK_LIBRARY:WHOLE_ARCHIVE,${unit}>")
    else()
      target_link_libraries(${target} PRIVATE ${unit})
    endif()
  endforeach()
endfunction()
