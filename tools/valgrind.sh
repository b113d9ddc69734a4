#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck. Fails on any invalid read or
# write or use of uninitialised values (valgrind's error count), and on blocks
# definitely lost that were allocated from zentam's own code.
# Tests that need much memory or time (RSS figures, gctorture, huge inputs) skip
# themselves when ZENTAM_VALGRIND=true; the fuzz test runs fewer draws.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/.build
mkdir -p "$out/lib"
rm -f "$out"/valgrind.*.log "$out/valgrind-tests.Rout"

if ! command -v valgrind >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null
  else sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null; fi
fi
R CMD INSTALL --preclean --clean --no-test-load --library="$out/lib" "$root" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log"; exit 1; }

status=0
NOT_CRAN=true ZENTAM_VALGRIND=true R_LIBS="$out/lib" R --vanilla --quiet \
  -d "valgrind --leak-check=full --error-exitcode=1 --errors-for-leak-kinds=none --num-callers=40 --log-file=$out/valgrind.%p.log" \
  -f tools/tests.R --args "$out/lib" >"$out/valgrind-tests.Rout" 2>&1 || status=$?
tail -n 5 "$out/valgrind-tests.Rout"

errors=0
own_leaks=0
for log in "$out"/valgrind.*.log; do
  n=$(grep -E 'ERROR SUMMARY: [0-9]+ errors' "$log" | tail -n 1 | sed -E 's/.*SUMMARY: ([0-9]+) errors.*/\1/' || true)
  errors=$((errors + ${n:-0}))
  # a loss record is its header line and the stack lines under it, up to a blank line
  leaks=$(awk '/definitely lost in loss record/ {rec = 1; hit = 0; next}
               rec && /zentam\.so|_zentam_|relms_compute_cross_terms|(entry|cross_terms)\.cpp|zentam\.h/ {hit = 1}
               rec && /^==[0-9]+== *$/ {if (hit) n++; rec = 0}
               END {print n + 0}' "$log")
  own_leaks=$((own_leaks + leaks))
done
echo "valgrind: $errors memory errors, $own_leaks definitely lost records from zentam (logs: $out/valgrind.*.log)"
if [ "$errors" != 0 ]; then grep -h -A 12 -E '^==[0-9]+== (Invalid|Conditional|Use of uninit|Syscall param)' "$out"/valgrind.*.log | head -n 80; fi
[ "$status" = 0 ] && [ "$errors" = 0 ] && [ "$own_leaks" = 0 ]
