# The README's table of figures: the package against the few lines of R a user
# would write, on the lists the README shows, with the version and machine it
# ran on. Writes bench/results/figures.md, which README.Rmd includes.
#
#   Rscript bench/figures.R [--rounds=3]   (R_LIBS pointing at an installed zentam)
#
# Medians of rounds, each round in another order of the tools (rotated()).
suppressPackageStartupMessages({
  library(Matrix)
  library(zentam)
})
args <- commandArgs(TRUE)
rounds <- as.integer(sub("^--rounds=", "", c(grep("^--rounds=", args, value = TRUE), "--rounds=3")[1L]))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "helpers.R"))  # seconds(), rotated(), r_loop(), pairwise_loop(), suffix_loop(), genomic()
source(file.path(here, "..", "inst", "family", "simulate.R"))

set.seed(1)
cases <- list(
  list("20 dense R matrices of 400 x 400", replicate(20, crossprod(matrix(rnorm(400^2), 400)), simplify = FALSE)),
  list("A, D, A*A, A*D of 100,000 in families (dsCMatrix)", unname(relationship_matrices(simulate_families(1e5)))),
  list("A, D, A*A, A*D of 1,000,000 in families (dsCMatrix)", unname(relationship_matrices(simulate_families(1e6)))),
  list("a genomic G (4,000, dense) with A, D, A*A of its families", local({
    rm <- unname(relationship_matrices(simulate_families(4000)))
    c(list(genomic(4000)), rm[1:3])
  })))
rows <- list()
for (case in cases) {
  ms <- case[[2]]
  plain <- !any(vapply(ms, isS4, NA))
  tools <- list(pairwise = function(ms) relms_compute_cross_terms(ms, "pairwise"),
                suffix = function(ms) relms_compute_cross_terms(ms, "suffix"),
                "pairwise loop" = if (plain) r_loop else pairwise_loop,
                "suffix loop" = suffix_loop)
  runs <- rotated(rounds, tools, function(f) seconds(f(ms)))
  med <- apply(runs, 1L, median, na.rm = TRUE)
  rows[[length(rows) + 1L]] <- sprintf("| %s | %.3g s (%.2f) | %.3g s (%.2f) | %.3g s | %.3g s |", case[[1]],
                                       med[["pairwise"]], med[["pairwise"]] / med[["pairwise loop"]],
                                       med[["suffix"]], med[["suffix"]] / med[["suffix loop"]],
                                       med[["pairwise loop"]], med[["suffix loop"]])
}
cpu <- sub("^model name\\s*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])
threads <- Sys.getenv("OPENBLAS_NUM_THREADS", "all")
out <- c(
  sprintf("zentam %s on %s (%s, %s BLAS threads), R %s, Matrix %s, BLAS %s; medians of %d rounds.",
          packageVersion("zentam"), cpu, sprintf("%d cores allowed", length(if (is.null(a <- parallel::mcaffinity())) seq_len(parallel::detectCores()) else a)),
          threads, getRversion(), packageVersion("Matrix"), basename(dirname(extSoftVersion()[["BLAS"]])), rounds),
  "",
  "| list | \"pairwise\" (of the loop) | \"suffix\" (of the loop) | pairwise loop | suffix loop |",
  "|---|---|---|---|---|",
  unlist(rows))
dir.create(file.path(here, "results"), showWarnings = FALSE)
writeLines(out, file.path(here, "results", "figures.md"))
cat(out, sep = "\n")
