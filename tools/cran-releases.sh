#!/usr/bin/env bash
# Builds zentam against today's CRAN releases of Rcpp and RcppArmadillo and runs
# its tests there with today's Matrix. The releases go into a private library
# (kept between runs in ~/.cache/zentam, refreshed when CRAN has newer ones), never
# over the Debian packages that the main build uses. The repository is the one R
# is configured with (getOption("repos")), or ZENTAM_REPOS where that is set.
# Matrix releases from 1.7-0 on need R 4.4: on an older R the last release for it,
# 1.6-5, comes from the repository's archive; where the repository serves no
# archive, the Matrix of the main library is used and named. When the repository
# cannot be reached, the cached releases are tested and named; with none cached
# the step says so and is skipped (exit status 3), never passed; likewise when the
# releases themselves cannot be installed, with the end of their install log.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/.build/cran
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zentam/cran-lib
rm -rf "$out" && mkdir -p "$out/lib"
# a home that cannot be written to: the releases are kept with this build instead
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then cache=$root/.build/cran-lib && mkdir -p "$cache"; fi
# an install that was cut short leaves its lock, which fails every later one
rm -rf "$cache"/00LOCK-*

ZENTAM_CACHE="$cache" Rscript -e '
  repos <- Sys.getenv("ZENTAM_REPOS")
  repos <- if (nzchar(repos)) c(CRAN = repos) else getOption("repos")
  cache <- Sys.getenv("ZENTAM_CACHE")
  want <- c("Rcpp", "RcppArmadillo", "Matrix")
  have <- function() sapply(want, function(p) tryCatch(as.character(packageVersion(p, lib.loc = cache)), error = function(e) ""))
  ap <- tryCatch(suppressWarnings(available.packages(repos = repos)), error = function(e) NULL)
  if (is.null(ap) || !all(c("Rcpp", "RcppArmadillo") %in% rownames(ap))) {
    now <- have()
    if (all(nzchar(now[c("Rcpp", "RcppArmadillo")]))) {
      cat("CRAN releases: the repository cannot be reached; testing with the cached releases",
          paste(want[nzchar(now)], now[nzchar(now)], collapse = ", "), "\n")
      quit(status = 0)
    }
    quit(status = 3)
  }
  latest <- sapply(intersect(want, rownames(ap)), function(p) as.character(package_version(ap[p, "Version"])))
  # twice: a download cut short is the usual failure here
  for (try in 1:2) if (length(stale <- names(latest)[have()[names(latest)] != latest]))
    install.packages(stale, lib = cache, repos = repos, Ncpus = 2)
  note <- NULL
  # versions as R prints them: "1.6.5"
  last_matrix <- function() identical(have()[["Matrix"]], as.character(package_version("1.6-5")))
  if (!"Matrix" %in% rownames(ap) && !last_matrix()) {
    # the current Matrix needs a newer R: its last release for this one
    archive <- paste0(sub("/$", "", repos[[1]]), "/src/contrib/Archive/Matrix/Matrix_1.6-5.tar.gz")
    for (try in 1:2) if (!last_matrix())
      tryCatch(install.packages(archive, lib = cache, repos = NULL, type = "source"),
               error = function(e) message(conditionMessage(e)))
    if (!last_matrix()) {
      unlink(file.path(cache, "Matrix"), recursive = TRUE)
      note <- paste("(Matrix 1.6-5, the last release for this R, could not be had from the",
                    "repository archive: Matrix", format(packageVersion("Matrix")), "of the main library)")
    }
  }
  now <- have()
  if (!all(nzchar(now[names(latest)])) || !identical(unname(now[names(latest)]), unname(latest))) {
    cat("CRAN releases: could not install", paste(names(latest), latest, collapse = ", "), "\n")
    quit(status = 1)
  }
  cat("CRAN releases:", paste(want[nzchar(now)], now[nzchar(now)], collapse = ", "),
      if (is.null(note) && !"Matrix" %in% rownames(ap)) "(the current Matrix needs a newer R: its last release for this R)",
      note, "\n")
' >"$out/install.log" 2>&1
status=$?
if [ "$status" = 3 ]; then
  echo "CRAN releases: SKIPPED, the repository cannot be reached and no releases are cached: zentam was not built against current Rcpp/RcppArmadillo/Matrix"
  exit 3
fi
if [ "$status" != 0 ]; then
  # the releases themselves would not install here (a download or a build of theirs
  # failed): nothing of zentam's was tried, so nothing is counted
  tail -n 30 "$out/install.log"
  echo "CRAN releases: SKIPPED, the releases could not be installed (the log's end is above): zentam was not built against current Rcpp/RcppArmadillo/Matrix"
  exit 3
fi
tail -n 1 "$out/install.log"

R_LIBS="$cache" R CMD INSTALL --preclean --clean --library="$out/lib" "$root" >"$out/zentam-install.log" 2>&1 ||
  { tail -n 30 "$out/zentam-install.log"; echo "cran: 0 passed, 1 failed"; exit 1; }
NOT_CRAN=true R --vanilla --quiet -f tools/tests.R --args "$out/lib" "$cache" >"$out/tests.Rout" 2>&1
status=$?
grep -a "testing with" "$out/tests.Rout"
tail -n 3 "$out/tests.Rout"
exit "$status"
