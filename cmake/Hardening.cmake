# Debian's hardening build flags (dpkg-buildflags on bookworm amd64), on every
# target the project builds: stack protector, format-string checks, fortified
# libc calls and control-flow protection. Not BIND_NOW: linkcheck binds its
# OpenCL entry points lazily by contract, so RELRO stays partial.
add_compile_options(
  -fstack-protector-strong
  -Wformat -Werror=format-security
  -fcf-protection)
# glibc fortifies only optimised code and warns about the macro otherwise.
add_compile_definitions(
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro)
