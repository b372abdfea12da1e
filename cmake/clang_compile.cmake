# cmake -DCOMMANDS=<build>/compile_commands.json -DOUTPUT=<file> -P cmake/clang_compile.cmake
#
# Writes to OUTPUT, one a line, the command that compiles each source of a
# build with clang instead of the build's compiler: the same include paths,
# definitions and options (optimisation and -Werror included) with those of
# cmake/clang_options.cmake, into object code that goes to /dev/null.
# scripts/test.sh runs them, so that code only GCC takes, or that only
# clang's code generation warns of, cannot come back.
cmake_minimum_required(VERSION 3.19) # string(JSON)

if(NOT DEFINED COMMANDS OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "give -DCOMMANDS=<build>/compile_commands.json -DOUTPUT=<file>")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/clang_options.cmake)
list(JOIN CLANG_ONLY_OPTIONS " " clang_only)
file(READ "${COMMANDS}" json)
string(JSON count LENGTH "${json}")
if(count EQUAL 0)
  message(FATAL_ERROR "${COMMANDS} lists no source")
endif()
math(EXPR last "${count} - 1")
set(lines "")
foreach(i RANGE ${last})
  string(JSON directory GET "${json}" ${i} directory)
  string(JSON file GET "${json}" ${i} file)
  string(JSON command GET "${json}" ${i} command)
  if(file MATCHES "\\.c$")
    set(clang clang)
  else()
    set(clang clang++)
  endif()
  # The compiler is the first word; the object file goes to /dev/null.
  string(FIND "${command}" " " space)
  string(SUBSTRING "${command}" ${space} -1 options)
  string(REGEX REPLACE " -o [^ ]+" " -o /dev/null" options "${options}")
  string(APPEND lines "cd '${directory}' && ${clang}${options} ${clang_only}\n")
endforeach()
file(WRITE "${OUTPUT}" "${lines}")
