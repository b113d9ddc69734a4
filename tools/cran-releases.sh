#!/usr/bin/env bash
# Builds zentam against today's CRAN releases of Rcpp and RcppArmadillo and runs
# its tests there with today's Matrix. The releases go into a private library
# (kept between runs in ~/.cache/zentam, refreshed when CRAN has newer ones), never
# over the Debian packages that the main build uses. The repository is the one R
# is configured with (getOption("repos")), or ZENTAM_REPOS where that is set.
# Matrix releases from 1.7-0 on need R 4.4: on an older R the last release for it,
# 1.6-5, comes from the repository's archive. When the repository cannot be
# reached, the cached releases are tested and named; with none cached the step
# says so and is skipped (exit status 3), never passed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/.build/cran
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zentam/cran-lib
rm -rf "$out" && mkdir -p "$out/lib" "$cache"

ZENTAM_CACHE="$cache" Rscript -e '
  repos <- Sys.getenv("ZENTAM_REPOS")
  repos <- if (nzchar(repos)) c(CRAN = repos) else getOption("repos")
  cache <- Sys.getenv("ZENTAM_CACHE")
  want <- c("Rcpp", "RcppArmadillo", "Matrix")
  have <- function() sapply(want, function(p) tryCatch(as.character(packageVersion(p, lib.loc = cache)), error = function(e) ""))
  ap <- tryCatch(suppressWarnings(available.packages(repos = repos)), error = function(e) NULL)
  if (is.null(ap) || !all(c("Rcpp", "RcppArmadillo") %in% rownames(ap))) {
    now <- have()
    if (all(nzchar(now))) {
      cat("CRAN releases: the repository cannot be reached; testing with the cached releases",
          paste(want, now, collapse = ", "), "\n")
      quit(status = 0)
    }
    quit(status = 3)
  }
  latest <- sapply(intersect(want, rownames(ap)), function(p) as.character(package_version(ap[p, "Version"])))
  stale <- names(latest)[have()[names(latest)] != latest]
  if (length(stale)) install.packages(stale, lib = cache, repos = repos, quiet = TRUE, Ncpus = 2)
  if (!"Matrix" %in% rownames(ap) && have()[["Matrix"]] != "1.6-5") {
    # the current Matrix needs a newer R: its last release for this one
    archive <- paste0(sub("/$", "", repos[[1]]), "/src/contrib/Archive/Matrix/Matrix_1.6-5.tar.gz")
    install.packages(archive, lib = cache, repos = NULL, type = "source", quiet = TRUE)
  }
  now <- have()
  if (!all(nzchar(now)) || !identical(unname(now[names(latest)]), unname(latest))) quit(status = 1)
  cat("CRAN releases:", paste(want, now, collapse = ", "),
      if (!"Matrix" %in% rownames(ap)) "(the current Matrix needs a newer R: its last release for this R)", "\n")
' >"$out/install.log" 2>&1
status=$?
if [ "$status" = 3 ]; then
  echo "CRAN releases: SKIPPED, the repository cannot be reached and no releases are cached: zentam was not built against current Rcpp/RcppArmadillo/Matrix"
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
