# Options that a clang build adds to the project's own (CMakeLists.txt) and
# that the clang check of scripts/test.sh (cmake/clang_compile.cmake) adds to
# the optimised build's: one list, so that the check compiles as a clang
# build does.
#
# -Wno-pass-failed: orv marks its element loops as free of carried
# dependences, for which clang has only a pragma that also asks the
# optimizer to vectorize; it then warns of every loop it cannot vectorize,
# those of element types and expressions that have no vector form (strings,
# long double, calls that set errno, branches). Those loops stay scalar, as
# they must: the notice points at no fault.
set(CLANG_ONLY_OPTIONS -Wno-pass-failed)
