# cmake -DNM=<nm> -DOBJECTS=<a.o;b.o;...> -P check_imports.cmake
#
# Fails when an object file of the interpreter needs a symbol outside the
# allowed set: the C library's memory functions, the translator's and the
# GPU layer's own functions, and the sanitizers' hooks in a sanitizer build.
# Anything else (sinf from libm, __popcountdi2 from libgcc, pthread_create,
# operator new, the exception runtime) would become a dependency of
# linkcheck.
if(NOT OBJECTS)
  message(FATAL_ERROR "check_imports: no object files given")
endif()
set(allowed "^(memcpy|memset|memmove|memcmp|malloc|calloc|realloc|free|_ZN6shader.*|_ZN3gpu.*|__asan_.*|__ubsan_.*|__sanitizer_.*|__tsan_.*|__stack_chk_fail)$")
set(bad "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${NM}" -u "${object}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_imports: ${NM} -u ${object} failed")
  endif()
  string(REGEX MATCHALL "U [^\n]+" entries "${symbols}")
  foreach(entry IN LISTS entries)
    string(SUBSTRING "${entry}" 2 -1 symbol)
    if(NOT symbol MATCHES "${allowed}")
      get_filename_component(name "${object}" NAME)
      list(APPEND bad "${name}: ${symbol}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "check_imports: symbols the interpreter must not need:\n  ${text}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "check_imports: ${count} objects import only what is allowed")
