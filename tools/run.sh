#!/usr/bin/env bash
# zentam's entry points for people and CI; each installs what it needs first.
#   bash tools/run.sh example    build, install and run an example computation
#   bash tools/run.sh test       R CMD check --as-cran of the built package (with its
#                                tests); with CI=true also the Matrix path's tests
#                                on 1 and 4 BLAS threads, the other kernels, the
#                                pkgdown site, every toolchain, the
#                                sanitizers, today's CRAN releases of Rcpp and
#                                RcppArmadillo and valgrind. Ends with "N passed,
#                                N failed, N skipped" (skipped for lack of memory)
#   bash tools/run.sh valgrind   the tests under valgrind (see tools/valgrind.sh)
#   bash tools/run.sh readme     knits README.Rmd into README.md with the package
#   bash tools/run.sh site       the pkgdown site, offline, into .build/site; fails
#                                on pkgdown's warnings
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/.build
mkdir -p "$out"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Debian's prebuilt R packages (and pandoc for the vignette); only what is
# missing is installed.
ensure_deps() {
  local missing=()
  for pkg in Rcpp:r-cran-rcpp RcppArmadillo:r-cran-rcpparmadillo testthat:r-cran-testthat \
             Matrix:r-cran-matrix knitr:r-cran-knitr rmarkdown:r-cran-rmarkdown ${R_EXTRA:-}; do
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

# Skips for lack of memory in an .Rout file (testthat lists each reason with its
# count; skip_if_memory_short() starts its reasons so), and all skips.
memory_skips() {
  { grep -a -E '^(•|\*) lack of memory' "$1" 2>/dev/null || true; } | sed -E 's/.*\(([0-9]+)\)$/\1/' | awk '{s += $1} END {print s + 0}'
}
all_skips() {
  local n
  n=$({ grep -a -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$1" 2>/dev/null || true; } | tail -n 1 |
    sed -E 's/.*SKIP ([0-9]+).*/\1/')
  echo "${n:-0}"
}

# Reads testthat's summary line from an .Rout file: prints "PASS FAIL".
testthat_counts() {
  local line
  line=$(grep -a -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$1" | tail -n 1 || true)
  if [ -z "$line" ]; then echo "0 1"; return; fi
  echo "$line" | sed -E 's/.*FAIL ([0-9]+).*PASS ([0-9]+).*/\2 \1/'
}

# The pkgdown site into .build/site, with no look-ups on the network (pkgdown
# would ask CRAN and Bioconductor for the package's page); any warning of
# pkgdown's fails it.
build_site() {
  rm -rf "$out/site"
  R_LIBS="$1" Rscript -e '
    options(pkgdown.internet = FALSE)
    warned <- character()
    withCallingHandlers(
      pkgdown::build_site(".", override = list(destination = ".build/site"), preview = FALSE,
                          install = FALSE, new_process = FALSE),
      warning = function(w) { warned <<- c(warned, conditionMessage(w)); invokeRestart("muffleWarning") })
    if (length(warned)) { cat("pkgdown warned:", warned, sep = "\n  "); quit(status = 1) }
    cat("site: .build/site/index.html\n")'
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
    cat("\na family study of 20,000 individuals: A, D, A*A and A*D as sparse Matrix objects\n")
    source(system.file("family", "simulate.R", package = "zentam"))
    set.seed(2026)
    ms <- relationship_matrices(simulate_families(20000))
    seconds <- system.time(S <- relms_compute_cross_terms(ms))[["elapsed"]]
    cat(sprintf("S: a %d x %d %s with %d stored entries, in %.2f s; its first five individuals:\n",
                nrow(S), ncol(S), class(S), length(S@x), seconds))
    print(S[1:5, 1:5])
  '
  ;;
test)
  ensure_deps pandoc qpdf
  rm -rf "$out/check" && mkdir -p "$out/check"
  (cd "$out/check" && R CMD build --no-manual "$root" >build.log 2>&1) ||
    { cat "$out/check/build.log"; echo "0 passed, 1 failed"; exit 1; }
  tarball=$(ls "$out"/check/zentam_*.tar.gz)
  status=0
  # CRAN's checks, with the tests that CRAN would skip (NOT_CRAN) and without the
  # incoming checks that need the internet; the PDF manual needs LaTeX.
  (cd "$out/check" && NOT_CRAN=true _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
    R CMD check --as-cran --no-manual "$tarball") || status=$?
  rout=$(ls "$out"/check/zentam.Rcheck/tests/testthat.Rout* 2>/dev/null | head -n 1 || true)
  read -r passed failed < <(if [ -n "$rout" ]; then testthat_counts "$rout"; else echo "0 1"; fi)
  if [ -n "$rout" ] && [ "$failed" != 0 ]; then tail -n 60 "$rout"; fi
  # a check that ends in an error or a warning is a failure of its own
  if ! grep -q -E '^Status: ' "$out/check/zentam.Rcheck/00check.log" 2>/dev/null ||
     grep -q -E '^Status: .*(ERROR|WARNING)' "$out/check/zentam.Rcheck/00check.log"; then
    status=1
    failed=$((failed + 1))
    grep -E '^\* .*\.\.\. (ERROR|WARNING)|^Status:' "$out/check/zentam.Rcheck/00check.log" || true
  fi
  short=0
  skipped=0
  if [ -n "$rout" ]; then short=$(memory_skips "$rout"); skipped=$(all_skips "$rout"); fi
  add() { passed=$((passed + $1)); failed=$((failed + $2)); }
  # adds a test run's counts; a run that failed without a failing test counts as one failure
  add_run() {
    local p f
    read -r p f < <(testthat_counts "$2")
    if [ "$1" != 0 ] && [ "$f" = 0 ]; then f=1; fi
    add "$p" "$f"
    short=$((short + $(memory_skips "$2")))
    skipped=$((skipped + $(all_skips "$2")))
  }
  if [ "${CI:-}" = true ] || [ "${ZENTAM_ALL_CHECKS:-}" = true ]; then
    # the Matrix path's tests again with the BLAS on one thread and on four: no
    # test may depend on the threads (the suite pins the facts the cost model reads)
    lib="$out/check/zentam.Rcheck"
    for threads in 1 4; do
      OPENBLAS_NUM_THREADS=$threads R --vanilla --quiet -f tools/tests.R --args "$lib" --filter='read|plan|choice|order|blocks|counts|sparse|stacks|sums|mixed|result|matrix_path|machine' \
        >"$out/threads$threads-tests.Rout" 2>&1 || true
      echo "OPENBLAS_NUM_THREADS=$threads: $(grep -a -E '\[ FAIL' "$out/threads$threads-tests.Rout" | tail -n 1)"
      add_run 0 "$out/threads$threads-tests.Rout"
    done
    # the arithmetic on the kernels this machine would not pick: 0 = plain C++
    # (ARM and other targets), 1 = SSE2 without AVX
    for level in 0 1; do
      lib="$out/lib-simd$level"
      rm -rf "$lib" && mkdir -p "$lib"
      printf 'PKG_CPPFLAGS += -DZENTAM_SIMD=%s\n' "$level" >"$out/simd$level.mk"
      R_MAKEVARS_USER="$out/simd$level.mk" R CMD INSTALL --preclean --clean --library="$lib" "$root" \
        >"$out/simd$level-install.log" 2>&1 || cat "$out/simd$level-install.log"
      R --vanilla --quiet -f tools/tests.R --args "$lib" --filter='cross_terms|suffix' \
        >"$out/simd$level-tests.Rout" 2>&1 || true
      echo "kernels ZENTAM_SIMD=$level: $(tail -n 2 "$out/simd$level-tests.Rout" | head -n 1)"
      add_run 0 "$out/simd$level-tests.Rout"
    done
    # the pkgdown site, which fails on pkgdown's warnings
    if R_EXTRA=pkgdown:r-cran-pkgdown ensure_deps && build_site "$out/check/zentam.Rcheck" >"$out/site.log" 2>&1; then
      echo "site: built"; add 1 0
    else
      tail -n 15 "$out/site.log"; add 0 1
    fi
    # our C++ on every platform's compiler
    bash tools/portability.sh >"$out/portability.log" 2>&1 || true
    grep -E '^FAIL|^src/' "$out/portability.log" || true
    tail -n 1 "$out/portability.log"
    read -r p f < <(sed -n -E 's/^portability: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$out/portability.log" | grep . || echo "0 1")
    add "$p" "$f"
    # address and undefined-behaviour sanitizers
    if bash tools/sanitize.sh >"$out/sanitize.log" 2>&1; then sstatus=0; else sstatus=1; fi
    tail -n 4 "$out/sanitize.log"
    add_run "$sstatus" "$out/sanitize/tests.Rout"
    # today's CRAN releases of Rcpp, RcppArmadillo and Matrix
    if bash tools/cran-releases.sh >"$out/cran.log" 2>&1; then cstatus=0; else cstatus=$?; fi
    if [ "$cstatus" = 0 ]; then
      grep -E 'CRAN releases|testing with|cached' "$out/cran.log" | grep -v '^>' || true
    else
      tail -n 15 "$out/cran.log"
    fi
    if [ "$cstatus" != 3 ]; then
      add_run "$cstatus" "$out/cran/tests.Rout"
    fi
    # the whole suite under valgrind
    if bash tools/valgrind.sh >"$out/valgrind.log" 2>&1; then vstatus=0; else vstatus=$?; fi
    tail -n 3 "$out/valgrind.log"
    add_run "$vstatus" "$out/valgrind-tests.Rout"
  fi
  # the closing line counts the skips for lack of memory: those tests did not run
  # on this machine at all (the others are skipped by design: under valgrind and
  # the sanitizers they run in the main pass instead)
  echo "skipped: $short for lack of memory, $((skipped - short)) by design"
  echo "$passed passed, $failed failed, $short skipped"
  [ "$status" = 0 ] && [ "$failed" = 0 ]
  ;;
valgrind)
  exec bash tools/valgrind.sh
  ;;
readme)
  ensure_deps pandoc
  lib=$(install_local)
  R_LIBS="$lib" Rscript -e 'rmarkdown::render("README.Rmd", output_format = rmarkdown::github_document(html_preview = FALSE), quiet = TRUE)'
  echo "wrote README.md"
  ;;
site)
  R_EXTRA=pkgdown:r-cran-pkgdown ensure_deps pandoc
  lib=$(install_local)
  build_site "$lib"
  ;;
*)
  sed -n '2,10p' "$0"
  exit 2
  ;;
esac
