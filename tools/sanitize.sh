#!/usr/bin/env bash
# Runs the test suite on a build with -fsanitize=address,undefined (no recovery
# from undefined behaviour) in an R whose allocator is ASan's (LD_PRELOAD), and
# fails on any sanitizer report. R itself is not instrumented, so leak reports
# (most of them R's own) are off; memory errors in our code still abort.
# Tests that need their own address-space limit skip themselves (ZENTAM_SANITIZE).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/.build/sanitize
rm -rf "$out" && mkdir -p "$out/lib"
cat >"$out/Makevars" <<'MK'
PKG_CXXFLAGS += -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
PKG_LIBS += -fsanitize=address,undefined
MK
R_MAKEVARS_USER="$out/Makevars" R CMD INSTALL --preclean --clean --no-test-load --library="$out/lib" "$root" \
  >"$out/install.log" 2>&1 || { cat "$out/install.log"; echo "sanitize: 0 passed, 1 failed"; exit 1; }
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
status=0
LD_PRELOAD="$asan $ubsan" ZENTAM_SANITIZE=true NOT_CRAN=true \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  R --vanilla --quiet -f tools/tests.R --args "$out/lib" >"$out/tests.Rout" 2>&1 || status=$?
tail -n 3 "$out/tests.Rout"
if grep -q -E 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' "$out/tests.Rout"; then
  grep -m 5 -A 15 -E 'ERROR: AddressSanitizer|runtime error:' "$out/tests.Rout"
  status=1
fi
echo "sanitize: exit status $status"
exit "$status"
