# Lists where users gain most, against the few lines of R a user would write over
# Matrix (bench/family.R runs this after its sizes; alone:
#   Rscript bench/lists.R [--rounds=3]   (R_LIBS pointing at zentam)
#  1. twenty family matrices (n = 100,000; each a rescaled A, D, A*A or A*D of
#     bench/family.R's data): both methods against the R suffix and pairwise loops;
#  2. a dense genomic G (from simulated genotypes) among A, D and A*A of the same
#     4,000 individuals, for families and for one connected population: the chosen
#     way, both pinned ways and the user's loop, both methods; also for the last
#     4,000 individuals of nadiv's real pedigree warcolak where nadiv is installed.
# Medians of rounds in one R process, each round in another order; every call pays
# this machine's first touch of fresh memory (see bench/family.R), the loops as much
# as the package.
suppressPackageStartupMessages({
  library(Matrix)
  library(zentam)
})
args <- commandArgs(TRUE)
rounds <- as.integer(sub("^--rounds=", "", c(grep("^--rounds=", args, value = TRUE), "--rounds=3")[1L]))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "inst", "family", "simulate.R"))
source(file.path(here, "helpers.R"))  # seconds(), rotated()

suffix_loop <- function(ms) {
  K <- length(ms)
  R <- ms[[K]]
  H <- ms[[K - 1L]] %*% R
  for (i in rev(seq_len(K - 2L))) {
    R <- R + ms[[i + 1L]]
    H <- H + ms[[i]] %*% R
  }
  H + t(H)
}
pairwise_loop <- function(ms) {
  K <- length(ms)
  S <- NULL
  for (i in 1:(K - 1L)) for (j in (i + 1L):K) {
    P <- ms[[i]] %*% ms[[j]]
    S <- if (is.null(S)) P + t(P) else S + P + t(P)
  }
  S
}
# Tools named in `once` are timed in the first round only.
compare <- function(title, ms, tools, rounds = get("rounds", globalenv()), once = character()) {
  runs <- rotated(rounds, tools, function(f) seconds(f(ms)), once)
  med <- apply(runs, 1L, median, na.rm = TRUE)
  cat(title, "\n")
  for (k in seq_along(med)) cat(sprintf("  %-28s %7.2f s  (%.2f of the loop)\n", names(med)[k], med[k], med[k] / med[length(med)]))
  invisible(med)
}

## 1. twenty family matrices
set.seed(1)
four <- unname(relationship_matrices(simulate_families(1e5)))
twenty <- lapply(1:20, function(k) four[[(k - 1L) %% 4L + 1L]] * runif(1, 0.5, 2))
compare("twenty family matrices, n = 100,000, method \"suffix\"", twenty,
        list("zentam suffix" = function(ms) relms_compute_cross_terms(ms, "suffix"), "R suffix loop" = suffix_loop))
compare("twenty family matrices, n = 100,000, method \"pairwise\"", twenty,
        list("zentam pairwise" = function(ms) relms_compute_cross_terms(ms, "pairwise"), "R pairwise loop" = pairwise_loop))

## 2. a genomic G among pedigree matrices
genomic <- function(n, markers = 2000) {
  X <- matrix(rbinom(n * markers, 2, 0.3), n)
  X <- sweep(X, 2, colMeans(X))
  tcrossprod(X) / sum(apply(X, 2, var))
}
# A, D and A*A of the last 4,000 of the 5,400 individuals of nadiv's warcolak, a
# real pedigree (where nadiv is installed; the package does not need it).
warcolak <- function() {
  data("warcolak", package = "nadiv", envir = environment())
  ped <- warcolak[, 1:3]
  A <- nadiv::makeA(ped)
  invisible(capture.output(D <- suppressMessages(nadiv::makeD(ped, invertD = FALSE)$D)))
  last <- (nrow(A) - 3999):nrow(A)
  list(A[last, last], D[last, last], (A * A)[last, last])
}
pedigrees <- c("families", "population", if (requireNamespace("nadiv", quietly = TRUE)) "warcolak")
for (pedigree in pedigrees) {
  set.seed(2)
  n <- 4000
  rm <- if (pedigree == "warcolak") warcolak() else {
    unname(relationship_matrices(if (pedigree == "families") simulate_families(n) else simulate_population(n, 10)))
  }
  ms <- list(genomic(n), rm[[1]], rm[[2]], rm[[3]])
  for (method in c("pairwise", "suffix")) {
    plan <- relms_cross_terms_plan(ms, method)
    compare(sprintf("dense G with A, D and A*A of %d individuals (%s, %.1f%% nonzero in A), \"%s\" (chose %s)",
                    n, pedigree, 100 * nnzero(rm[[1]]) / n^2, method, plan$products), ms,
            list("zentam, chosen" = function(ms) relms_compute_cross_terms(ms, method),
                 "zentam, products = sparse" = function(ms) relms_compute_cross_terms(ms, method, products = "sparse"),
                 "zentam, products = dense" = function(ms) relms_compute_cross_terms(ms, method, products = "dense"),
                 "R loop" = if (method == "suffix") suffix_loop else pairwise_loop),
            # in a connected population the loop's sparse products fill in: minutes, timed once
            once = if (pedigree == "population") "R loop")
  }
}
