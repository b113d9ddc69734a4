#!/usr/bin/env bash
# Compiles src/*.cpp with every toolchain R users build with (as far as this
# machine has one): g++, clang++ with libstdc++ and with libc++ (macOS's C++
# library), aarch64 (Linux on ARM) and MinGW-w64 (Windows, as Rtools ships it),
# at -std=gnu++14 -Wall -Wextra -pedantic against this machine's R, Rcpp and
# RcppArmadillo headers (taken as system headers: their warnings are theirs).
# A compiler/file pair passes when it compiles with no warning from our files,
# except -Wcast-function-type for R's registration table, which R's API asks for.
# Prints one line per pair and "portability: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
out=.build/portability
mkdir -p "$out"

need=()
for p in g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix g++-aarch64-linux-gnu:aarch64-linux-gnu-g++ \
         clang:clang++ libc++-dev:/usr/lib/llvm-14/include/c++/v1 libc++abi-dev:/usr/lib/llvm-14/include/c++/v1/cxxabi.h; do
  what=${p#*:}
  if [ "${what:0:1}" = / ]; then [ -e "$what" ] || need+=("${p%%:*}"); else command -v "$what" >/dev/null || need+=("${p%%:*}"); fi
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

inc() { Rscript -e "cat(system.file('include', package = '$1'))"; }
flags=(-std=gnu++14 -Wall -Wextra -pedantic -O2 -c -o /dev/null
       -isystem "$(R RHOME)/include" -isystem /usr/share/R/include -isystem "$(inc Rcpp)" -isystem "$(inc RcppArmadillo)")
compilers=("g++" "clang++" "clang++ -stdlib=libc++" "aarch64-linux-gnu-g++" "x86_64-w64-mingw32-g++-posix")
passed=0
failed=0
for cxx in "${compilers[@]}"; do
  for f in src/*.cpp; do
    log="$out/$(echo "$cxx $(basename "$f")" | tr -c 'A-Za-z0-9.+\n' _).log"
    # shellcheck disable=SC2086
    if $cxx "${flags[@]}" "$f" >"$log" 2>&1; then status=0; else status=1; fi
    own=$(grep -E '^src/[^:]+:[0-9]+:[0-9]+: (warning|error)' "$log" | grep -v 'Wcast-function-type' || true)
    if [ "$status" = 0 ] && [ -z "$own" ]; then
      passed=$((passed + 1))
      echo "ok   $cxx  $f"
    else
      failed=$((failed + 1))
      echo "FAIL $cxx  $f"
      if [ -n "$own" ]; then echo "$own"; else tail -n 20 "$log"; fi
    fi
  done
done
echo "portability: $passed passed, $failed failed"
[ "$failed" = 0 ]
