#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# optimised (folder build), and with AddressSanitizer +
# UndefinedBehaviorSanitizer (folder build-asan).  Warnings are errors in
# both.  Every source of the optimised build is also compiled with clang
# into object code (with that build's include paths, definitions and
# options, -O3 and -Werror included), so that code which only GCC takes, or
# that clang warns of, cannot come back.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DSANITIZE=OFF -DBUILD_TESTS=ON -DBUILD_BENCHMARKS=ON
cmake -DCOMMANDS=build/compile_commands.json -DOUTPUT=build/clang_compile.txt -P cmake/clang_compile.cmake
xargs -d '\n' -P "$(nproc)" -I{} sh -c '{}' < build/clang_compile.txt
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON -DSANITIZE=ON -DBUILD_TESTS=ON -DBUILD_BENCHMARKS=OFF
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$(nproc)"
