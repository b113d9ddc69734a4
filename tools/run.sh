#!/usr/bin/env bash
# zentam's entry points for people and CI; each installs what it needs first.
#   bash tools/run.sh example    build, install and run an example computation
#   bash tools/run.sh test       R CMD check of the built package (with its tests);
#                                ends with "N passed, N failed"
#   bash tools/run.sh valgrind   the tests under valgrind (see tools/valgrind.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/.build
mkdir -p "$out"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Debian's prebuilt R packages; only what is missing is installed.
ensure_deps() {
  local missing=()
  for pkg in Rcpp:r-cran-rcpp RcppArmadillo:r-cran-rcpparmadillo testthat:r-cran-testthat; do
    Rscript -e "quit(status = !requireNamespace('${pkg%%:*}', quietly = TRUE))" >/dev/null 2>&1 ||
      missing+=("${pkg#*:}")
  done
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# Installs the package into build/lib and prints that library's path.
install_local() {
  mkdir -p "$out/lib"
  R CMD INSTALL --preclean --clean --no-test-load --library="$out/lib" "$root" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log"; exit 1; }
  echo "$out/lib"
}

# Reads testthat's summary line from an .Rout file: prints "PASS FAIL".
testthat_counts() {
  local line
  line=$(grep -a -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$1" | tail -n 1 || true)
  if [ -z "$line" ]; then echo "0 1"; return; fi
  echo "$line" | sed -E 's/.*FAIL ([0-9]+).*PASS ([0-9]+).*/\2 \1/'
}

case "${1:-}" in
example)
  ensure_deps
  lib=$(install_local)
  R_LIBS="$lib" Rscript -e '
    library(zentam)
    A <- matrix(c(1, 2, 3, 4), 2)
    B <- matrix(c(0, 1, 1, 0), 2)
    cat("A =\n"); print(A)
    cat("B =\n"); print(B)
    cat("relms_compute_cross_terms(list(A, B)) = A %*% B + t(A %*% B) =\n")
    print(relms_compute_cross_terms(list(A, B)))
    set.seed(1)
    Ms <- replicate(3, crossprod(matrix(rnorm(16), 4)), simplify = FALSE)
    S <- relms_compute_cross_terms(Ms)
    cat("\nthree symmetric 4 x 4 matrices: S equals (sum M)^2 - sum M^2:",
        isTRUE(all.equal(S, Reduce(`+`, Ms) %*% Reduce(`+`, Ms) -
                            Reduce(`+`, lapply(Ms, function(M) M %*% M)))), "\n")
    cat("an error, caught by class: ")
    tryCatch(relms_compute_cross_terms(list(1:3)),
             "Rcpp::not_a_matrix" = function(e) cat(class(e)[1], "-", conditionMessage(e), "\n"))
  '
  ;;
test)
  ensure_deps
  rm -rf "$out/check" && mkdir -p "$out/check"
  (cd "$out/check" && R CMD build --no-manual "$root" >build.log 2>&1) ||
    { cat "$out/check/build.log"; echo "0 passed, 1 failed"; exit 1; }
  tarball=$(ls "$out"/check/zentam_*.tar.gz)
  status=0
  (cd "$out/check" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball") || status=$?
  rout=$(ls "$out"/check/zentam.Rcheck/tests/testthat.Rout* 2>/dev/null | head -n 1 || true)
  read -r passed failed < <(if [ -n "$rout" ]; then testthat_counts "$rout"; else echo "0 1"; fi)
  if [ -n "$rout" ] && [ "$failed" != 0 ]; then tail -n 60 "$rout"; fi
  if grep -q -E '^Status: .*(ERROR|WARNING)' "$out/check/zentam.Rcheck/00check.log" 2>/dev/null; then
    status=1
  fi
  if [ "${CI:-}" = true ] || [ "${ZENTAM_VALGRIND_TOO:-}" = true ]; then
    # the baseline (non-AVX) accumulation kernels, which this machine would not pick
    rm -rf "$out/lib-baseline" && mkdir -p "$out/lib-baseline"
    printf 'CPPFLAGS += -DZENTAM_NO_AVX\n' >"$out/baseline.mk"
    R_MAKEVARS_USER="$out/baseline.mk" R CMD INSTALL --preclean --clean --library="$out/lib-baseline" "$root" \
      >"$out/baseline-install.log" 2>&1 || cat "$out/baseline-install.log"
    Rscript -e "library(testthat); library(zentam, lib.loc = '$out/lib-baseline')
      test_dir('$root/tests/testthat', filter = 'compute', reporter = 'check', load_package = 'none')" \
      >"$out/baseline-tests.Rout" 2>&1 || true
    tail -n 2 "$out/baseline-tests.Rout"
    read -r bp bf < <(testthat_counts "$out/baseline-tests.Rout")
    passed=$((passed + bp))
    failed=$((failed + bf))
    if bash tools/valgrind.sh >"$out/valgrind.log" 2>&1; then vstatus=0; else vstatus=$?; fi
    tail -n 15 "$out/valgrind.log"
    read -r vp vf < <(testthat_counts "$out/valgrind-tests.Rout")
    passed=$((passed + vp))
    failed=$((failed + vf))
    if [ "$vstatus" != 0 ] && [ "$vf" = 0 ]; then failed=$((failed + 1)); fi
  fi
  echo "$passed passed, $failed failed"
  [ "$status" = 0 ] && [ "$failed" = 0 ]
  ;;
valgrind)
  exec bash tools/valgrind.sh
  ;;
*)
  sed -n '2,6p' "$0"
  exit 2
  ;;
esac
