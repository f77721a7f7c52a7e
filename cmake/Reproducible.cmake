# Two clean builds of the same sources must give a byte-identical linkcheck,
# wherever the source tree and the build tree live. Absolute paths reach an
# object file through __FILE__ (assert messages, logging) and debug info, so
# both trees are mapped to "." here. GCC tries the maps last-given first; the
# build tree is often inside the source tree, so it comes last to win over the
# shorter source prefix (otherwise "build/<name>" would survive the mapping).
#
# Debug info therefore names sources relative to the source root: run gdb from
# there, or point it at the tree with `directory <source root>`.
#
# -Wdate-time: __DATE__/__TIME__ would make every build differ; with -Werror
# they cannot slip in.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=."
  -Wdate-time)
