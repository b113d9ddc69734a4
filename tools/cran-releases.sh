#!/usr/bin/env bash
# Builds zentam against today's CRAN releases of Rcpp and RcppArmadillo and runs
# its tests there. The releases go into a private library (kept between runs in
# ~/.cache/zentam, refreshed when CRAN has newer ones), never over the Debian
# packages that the main build uses. Without CRAN this says so and is skipped
# (exit status 3), never passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/.build/cran
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zentam/cran-lib
rm -rf "$out" && mkdir -p "$out/lib" "$cache"
repo=${ZENTAM_CRAN:-https://cloud.r-project.org}

Rscript -e "
  ap <- tryCatch(suppressWarnings(available.packages(repos = '$repo')), error = function(e) NULL)
  if (is.null(ap) || !all(c('Rcpp', 'RcppArmadillo') %in% rownames(ap))) quit(status = 3)
  want <- c('Rcpp', 'RcppArmadillo')
  have <- sapply(want, function(p) tryCatch(as.character(packageVersion(p, lib.loc = '$cache')), error = function(e) ''))
  stale <- want[!nzchar(have) | have != as.character(package_version(ap[want, 'Version']))]
  if (length(stale)) install.packages(stale, lib = '$cache', repos = '$repo', quiet = TRUE, Ncpus = 2)
  now <- sapply(want, function(p) as.character(packageVersion(p, lib.loc = '$cache')))
  if (!identical(unname(now), as.character(package_version(ap[want, 'Version'])))) quit(status = 1)
  cat('CRAN releases:', paste(want, now, collapse = ', '), '\n')
" >"$out/install.log" 2>&1
status=$?
if [ "$status" = 3 ]; then
  echo "CRAN releases: SKIPPED, CRAN ($repo) cannot be reached: zentam was not built against current Rcpp/RcppArmadillo"
  exit 3
fi
if [ "$status" != 0 ]; then tail -n 30 "$out/install.log"; echo "cran: 0 passed, 1 failed"; exit 1; fi
tail -n 1 "$out/install.log"

R_LIBS="$cache" R CMD INSTALL --preclean --clean --library="$out/lib" "$root" >"$out/zentam-install.log" 2>&1 ||
  { tail -n 30 "$out/zentam-install.log"; echo "cran: 0 passed, 1 failed"; exit 1; }
NOT_CRAN=true R --vanilla --quiet -f tools/tests.R --args "$out/lib" "$cache" >"$out/tests.Rout" 2>&1
status=$?
grep -a "testing with" "$out/tests.Rout"
tail -n 3 "$out/tests.Rout"
exit "$status"
