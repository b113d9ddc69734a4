# Lists where users gain most, against the few lines of R a user would write over
# Matrix (bench/family.R runs this after its sizes; alone:
#   Rscript bench/lists.R [--rounds=3]   (R_LIBS pointing at zentam)
#  1. twenty family matrices (n = 100,000; each a rescaled A, D, A*A or A*D of
#     bench/family.R's data): both methods against the R suffix and pairwise loops,
#     and "suffix" again after a dense 4,000 x 4,000 list both ways in the session;
#  2. a dense genomic G (from simulated genotypes, named by the pedigree's ids) among
#     A, D and A*A of the same 4,000 individuals, for families and for one
#     connected population: the chosen way, both pinned ways and the user's loop,
#     both methods (for the families also G given last, plain and as a dsyMatrix,
#     "suffix"); also for the last 4,000 individuals of nadiv's real pedigree
#     warcolak where nadiv is installed;
#  3. a pedigree of 10,000 whose A is about 4% filled (one population over nine
#     generations), A, D and A*A alone and with a dense G: the chosen way, both
#     pinned ways and the user's loop over Matrix, both methods (the pinned dense
#     way timed once);
#  4. a family A of 5,400 passed as a plain R matrix (0.2% nonzero) among D, A*A
#     and A*D, against the same list all sparse and one R pass over the matrix;
#  5. plain R matrices (a genomic G, A, A*A and G*G of 1,800), "suffix", against the
#     R suffix loop on them, in this session and again once it holds 200,000 small
#     objects (a full collection then costs far more);
#  6. A, A*A and A*A*A of a deep pedigree of 3,100 (30 generations of one closed
#     population: A 96% filled), as Matrix objects and as plain matrices, both
#     methods, against the user's loops converting with as.matrix() and on plain
#     matrices converted beforehand (the ratios are to the last of these);
#  7. real lists from the field's CRAN packages, where they are installed (the
#     package needs none of them): kinship2's minnbreast (28,081 people in 426
#     families; A, A*A, A*A*A), AGHmatrix's potato pedigree ped.sol (1,138, A 65%
#     filled; A, D and A*A from nadiv) as Matrix objects and as plain matrices, its
#     571 genotyped with their genomic G (snp.sol, tetraploid), and the loblolly
#     pine's G (snp.pine, 926) with G*G and G*G*G; BGLR's wheat (599 lines: the
#     pedigree's A and a genomic G from the markers, with A*A and G*G, as Matrix()
#     makes them: four dsyMatrix) and BGLR's mice (1,814: the pedigree's A, 0.9%
#     filled, and a genomic G, with A*A and G*G, as Matrix() makes them); and
#     MCMCglmm's blue tits (BTped, 1,040: A, D, A*A and A*D from nadiv); both
#     methods against the user's loops (over the Matrix objects, converting with
#     as.matrix() and on plain matrices where dense);
#  8. one connected pedigree of 20,000 over 18 generations whose A is under 1%
#     filled (A, D, A*A and A*D): the chosen way, the pinned sparse way and the
#     user's loop over the Matrix objects, both methods, with the plan's estimates;
#  9. a genomic G of 1,500 with A, D and A*A of a pedigree whose A is about 4%
#     filled: the chosen way, both pinned ways and the user's loop, both methods.
# Beside each of the package's ways, the plan's estimate of its seconds.
#   --only=1,3   runs those parts alone
# Medians of rounds in one R process, each round in another order; every call pays
# this machine's first touch of fresh memory (see bench/family.R), the loops as much
# as the package.
suppressPackageStartupMessages({
  library(Matrix)
  library(zentam)
})
args <- commandArgs(TRUE)
rounds <- as.integer(sub("^--rounds=", "", c(grep("^--rounds=", args, value = TRUE), "--rounds=3")[1L]))
only <- as.integer(strsplit(sub("^--only=", "", c(grep("^--only=", args, value = TRUE), "--only=1,2,3,4,5,6,7,8,9")[1L]), ",")[[1L]])
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "inst", "family", "simulate.R"))
source(file.path(here, "helpers.R"))  # seconds(), rotated(), pairwise_loop(), suffix_loop(), genomic()
cat(machine_line(), "\n")

# Tools named in `once` are timed in the first round only. `estimates` (seconds by
# tool name) are printed beside the measured medians.
compare <- function(title, ms, tools, rounds = get("rounds", globalenv()), once = character(), estimates = NULL) {
  runs <- rotated(rounds, tools, function(f) seconds(f(ms)), once)
  med <- apply(runs, 1L, median, na.rm = TRUE)
  cat(title, "\n")
  for (k in seq_along(med)) {
    estimate <- if (names(med)[k] %in% names(estimates)) sprintf("  estimated %.2f s", estimates[[names(med)[k]]]) else ""
    # four decimals: the small real lists take 10 to 30 ms a call
    cat(sprintf("  %-28s %8.4f s  (%.2f of the loop)%s\n", names(med)[k], med[k], med[k] / med[length(med)], estimate))
  }
  invisible(med)
}

# The plan's estimate of the way the call takes with `products`.
estimated <- function(ms, method, products = "auto") {
  plan <- relms_cross_terms_plan(ms, method, products = products)
  if (plan$path != "Matrix") return(NA_real_)
  plan$seconds[[plan$products]]
}

# The package's ways (chosen, pinned sparse, pinned dense) and a loop, with the
# plan's estimates.
ways <- function(ms, method) {
  list(tools = list("zentam, chosen" = function(ms) relms_compute_cross_terms(ms, method),
                    "zentam, products = sparse" = function(ms) relms_compute_cross_terms(ms, method, products = "sparse"),
                    "zentam, products = dense" = function(ms) relms_compute_cross_terms(ms, method, products = "dense"),
                    "R loop" = if (method == "suffix") suffix_loop else pairwise_loop),
       estimates = c("zentam, chosen" = estimated(ms, method), "zentam, products = sparse" = estimated(ms, method, "sparse"),
                     "zentam, products = dense" = estimated(ms, method, "dense")))
}

## 1. twenty family matrices
if (1L %in% only) {
set.seed(1)
four <- unname(relationship_matrices(simulate_families(1e5)))
twenty <- lapply(1:20, function(k) four[[(k - 1L) %% 4L + 1L]] * runif(1, 0.5, 2))
compare("twenty family matrices, n = 100,000, method \"suffix\"", twenty,
        list("zentam suffix" = function(ms) relms_compute_cross_terms(ms, "suffix"), "R suffix loop" = suffix_loop))
compare("twenty family matrices, n = 100,000, method \"pairwise\"", twenty,
        list("zentam pairwise" = function(ms) relms_compute_cross_terms(ms, "pairwise"), "R pairwise loop" = pairwise_loop))
# the same after other large work in this session: four dense 4,000 x 4,000 matrices
# both ways, whose memory R and the allocator keep
big <- replicate(4, matrix(runif(4000^2), 4000), simplify = FALSE)
invisible(relms_compute_cross_terms(big, "pairwise"))
invisible(relms_compute_cross_terms(big, "suffix"))
rm(big)
compare("twenty family matrices, \"suffix\", after a dense 4,000 x 4,000 list both ways", twenty,
        list("zentam suffix" = function(ms) relms_compute_cross_terms(ms, "suffix"), "R suffix loop" = suffix_loop))
}

## 2. a genomic G among pedigree matrices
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
pedigrees <- if (2L %in% only) c("families", "population", if (requireNamespace("nadiv", quietly = TRUE)) "warcolak")
for (pedigree in pedigrees) {
  set.seed(2)
  n <- 4000
  rm <- if (pedigree == "warcolak") warcolak() else {
    unname(relationship_matrices(if (pedigree == "families") simulate_families(n) else simulate_population(n, 10)))
  }
  # named by the pedigree's ids, as real genomic matrices are (AGHmatrix's Gmatrix())
  G <- genomic(n)
  dimnames(G) <- dimnames(rm[[1]])
  ms <- list(G, rm[[1]], rm[[2]], rm[[3]])
  for (method in c("pairwise", "suffix")) {
    plan <- relms_cross_terms_plan(ms, method)
    w <- ways(ms, method)
    compare(sprintf("dense G with A, D and A*A of %d individuals (%s, %.1f%% nonzero in A), \"%s\" (chose %s)",
                    n, pedigree, 100 * nnzero(rm[[1]]) / n^2, method, plan$products), ms, w$tools,
            # in a connected population the loop's sparse products fill in: minutes, timed once
            once = if (pedigree == "population") "R loop", estimates = w$estimates)
  }
  if (pedigree == "families") {
    # G given last: "suffix" takes it first, which needs it to be its own transpose
    # (compared for a plain matrix; a dsyMatrix is by its class)
    last <- list(rm[[1]], rm[[2]], rm[[3]], G)
    last_dsy <- c(last[1:3], Matrix(G))
    compare("the same families' G given last, \"suffix\"", last,
            list("zentam, G a plain matrix" = function(ms) relms_compute_cross_terms(ms, "suffix"),
                 "zentam, G a dsyMatrix" = function(ms) relms_compute_cross_terms(last_dsy, "suffix"),
                 "R loop" = suffix_loop))
  }
}

## 3. a pedigree of 10,000 with A about 4% filled, alone and with a dense G
if (3L %in% only) {
  set.seed(3)
  n <- 10000
  rm <- unname(relationship_matrices(simulate_generations(n)))
  for (with_g in c(FALSE, TRUE)) {
    ms <- c(if (with_g) list(genomic(n)), rm[1:3])
    for (method in c("pairwise", "suffix")) {
      plan <- relms_cross_terms_plan(ms, method)
      w <- ways(ms, method)
      compare(sprintf("%sA, D and A*A of a pedigree of %d (%.1f%% nonzero in A), \"%s\" (chose %s%s)",
                      if (with_g) "dense G with " else "", n, 100 * nnzero(rm[[1]]) / n^2, method, plan$products,
                      if (length(plan$dense_elements)) paste0(", holding ", paste(plan$dense_elements, collapse = ", "), " dense") else ""),
              ms, w$tools, once = "zentam, products = dense", estimates = w$estimates)
    }
  }
}

## 4. a mostly-zero plain matrix among sparse ones
if (4L %in% only) {
  set.seed(4)
  fm <- unname(relationship_matrices(simulate_families(5400)))
  plain <- as.matrix(fm[[1]])
  dimnames(plain) <- NULL
  compare(sprintf("family A of 5,400 as a plain matrix (%.1f%% nonzero) among D, A*A and A*D, \"pairwise\"", 100 * mean(plain != 0)),
          list(plain, fm[[2]], fm[[3]], fm[[4]]),
          list("zentam, A plain" = function(ms) relms_compute_cross_terms(ms),
               "zentam, all sparse" = function(ms) relms_compute_cross_terms(c(fm[1], ms[-1])),
               "one R pass, sum(A != 0)" = function(ms) sum(ms[[1]] != 0)))
}

## 5. plain R matrices, "suffix", in a fresh and in a busy session
if (5L %in% only) {
  set.seed(5)
  n <- 1800
  G <- genomic(n)
  A <- as.matrix(relationship_matrices(simulate_generations(n, 6, 0.3))[[1]])
  dimnames(A) <- NULL
  plain <- list(G, A, A * A, G * G)
  tools <- list("zentam suffix" = function(ms) relms_compute_cross_terms(ms, "suffix"), "R suffix loop" = suffix_loop)
  compare("plain G, A, A*A and G*G of 1,800, \"suffix\"", plain, tools)
  busy <- lapply(seq_len(200000), function(i) list(i))
  compare("the same, in a session holding 200,000 more small objects", plain, tools)
  rm(busy)
}

## 6. a deep pedigree whose matrices are mostly filled
if (6L %in% only) {
  set.seed(6)
  n <- 3100
  A <- relationship_matrices(simulate_generations(n, 30, unknown = 0))$A
  ms <- unname(list(A, A * A, A * A * A))
  plain <- lapply(ms, function(m) unname(as.matrix(m)))
  converting <- function(loop) function(ms) loop(lapply(ms, as.matrix))
  for (method in c("pairwise", "suffix")) {
    loop <- if (method == "suffix") suffix_loop else pairwise_loop
    compare(sprintf("A, A*A and A*A*A of a deep pedigree of %d (30 generations, %.0f%% nonzero in A), \"%s\" (chose %s)",
                    n, 100 * nnzero(A) / n^2, method, relms_cross_terms_plan(ms, method)$products), ms,
            list("zentam, Matrix list" = function(ms) relms_compute_cross_terms(ms, method),
                 "R loop converting" = converting(loop),
                 "zentam, plain list" = function(ms) relms_compute_cross_terms(plain, method),
                 "R loop on plain" = function(ms) loop(plain)),
            estimates = c("zentam, Matrix list" = estimated(ms, method)))
  }
}

## 7. real lists from the field's packages
if (7L %in% only) {
  real_compare <- function(title, ms, plain = NULL, once = if (!is.null(plain)) "R loop") {
    for (method in c("pairwise", "suffix")) {
      loop <- if (method == "suffix") suffix_loop else pairwise_loop
      tools <- list("zentam" = function(ms) relms_compute_cross_terms(ms, method), "R loop" = loop)
      if (!is.null(plain)) {
        # the ratios are to the last: the loop on matrices the user converted beforehand
        tools <- c(tools, list("zentam, plain list" = function(ms) relms_compute_cross_terms(plain, method),
                               "R loop converting" = function(ms) loop(lapply(ms, as.matrix)),
                               "R loop on plain" = function(ms) loop(plain)))
      }
      # the loop over Matrix objects whose products fill in takes far longer: timed once
      compare(sprintf("%s, \"%s\" (chose %s)", title, method, relms_cross_terms_plan(ms, method)$products), ms,
              tools, rounds = max(rounds, 5L), once = once)
    }
  }
  if (requireNamespace("kinship2", quietly = TRUE)) {
    data("minnbreast", package = "kinship2", envir = environment())
    ped <- with(minnbreast, kinship2::pedigree(id, fatherid, motherid, sex, famid = famid))
    A <- as(2 * kinship2::kinship(ped), "symmetricMatrix")
    real_compare(sprintf("kinship2's minnbreast, A, A*A and A*A*A of %d people (%.2f%% nonzero in A)", nrow(A), 100 * nnzero(A) / length(A)),
                 list(A, A * A, A * A * A))
  }
  if (requireNamespace("AGHmatrix", quietly = TRUE) && requireNamespace("nadiv", quietly = TRUE)) {
    data("ped.sol", "snp.sol", "snp.pine", package = "AGHmatrix", envir = environment())
    ped <- suppressWarnings(nadiv::prepPed(ped.sol[, 1:3]))  # selfing: dams that are also sires
    A <- suppressWarnings(nadiv::makeA(ped))
    invisible(capture.output(D <- suppressWarnings(suppressMessages(nadiv::makeD(ped, invertD = FALSE)$D))))
    ms <- list(A, D, A * A)
    real_compare(sprintf("AGHmatrix's ped.sol, A, D and A*A of %d potatoes (%.0f%% nonzero in A)", nrow(A), 100 * nnzero(A) / length(A)),
                 ms, lapply(ms, function(m) unname(as.matrix(m))))
    invisible(capture.output(G <- AGHmatrix::Gmatrix(snp.sol, method = "VanRaden", ploidy = 4, missingValue = NA)))
    ids <- rownames(G)[rownames(G) %in% rownames(A)]
    ms <- list(G[ids, ids], A[ids, ids], D[ids, ids], (A * A)[ids, ids])
    real_compare(sprintf("AGHmatrix's snp.sol, G with A, D and A*A of the %d genotyped", length(ids)), ms,
                 lapply(ms, function(m) unname(as.matrix(m))))
    invisible(capture.output(G <- AGHmatrix::Gmatrix(snp.pine, method = "VanRaden", missingValue = -9)))
    dimnames(G) <- NULL
    ms <- list(G, G * G, G * G * G)
    real_compare(sprintf("AGHmatrix's snp.pine, G, G*G and G*G*G of %d pines, plain matrices", nrow(G)), ms)
  }
  if (requireNamespace("MCMCglmm", quietly = TRUE) && requireNamespace("nadiv", quietly = TRUE)) {
    # a wild population's pedigree: small and sparse, where the user's loop over
    # the Matrix objects takes a few milliseconds
    data("BTped", package = "MCMCglmm", envir = environment())
    ped <- nadiv::prepPed(BTped)
    A <- nadiv::makeA(ped)
    invisible(capture.output(D <- suppressWarnings(nadiv::makeD(ped, invertD = FALSE)$D)))
    real_compare(sprintf("MCMCglmm's BTped, A, D, A*A and A*D of %d blue tits (%.1f%% nonzero in A)", nrow(A), 100 * nnzero(A) / length(A)),
                 list(A, D, A * A, A * D))
  }
  if (requireNamespace("BGLR", quietly = TRUE)) {
    # a pedigree's A and a genomic G from the markers (centred, divided by
    # `scale`), with the epistatic A*A and G*G, as Matrix() makes them
    bglr_compare <- function(what, X, scale, A, ...) {
      X <- scale(X, scale = FALSE)
      G <- tcrossprod(X) / scale
      storage.mode(A) <- "double"
      dimnames(A) <- dimnames(G) <- NULL
      plain <- list(G, A, A * A, G * G)
      real_compare(sprintf("BGLR's %s, G, A, A*A and G*G of %d (%.1f%% nonzero in A) as Matrix objects", what, nrow(A), 100 * mean(A != 0)),
                   lapply(plain, Matrix), plain, ...)
    }
    # the wheat lines' A from coefficients of parentage: four dsyMatrix
    data("wheat", package = "BGLR", envir = environment())
    bglr_compare("wheat", wheat.X, sum(apply(wheat.X, 2, var)), wheat.A)
    # the mice's A, 0.9% filled: a dense G among sparse pedigree matrices
    # (dsyMatrix, dsCMatrix), where the user's loop over the Matrix objects is the
    # one to beat
    data("mice", package = "BGLR", envir = environment())
    bglr_compare("mice", mice.X, ncol(mice.X), mice.A, once = NULL)
  }
}

## 8. one connected pedigree of 20,000, A under 1% filled
if (8L %in% only) {
  set.seed(8)
  n <- 20000
  rm <- unname(relationship_matrices(simulate_generations(n, 18, 0.55)))
  # dense copies of 20,000 x 20,000 do not fit: the chosen and the sparse way
  for (method in c("pairwise", "suffix")) {
    tools <- list("zentam, chosen" = function(ms) relms_compute_cross_terms(ms, method),
                  "zentam, products = sparse" = function(ms) relms_compute_cross_terms(ms, method, products = "sparse"),
                  "R loop" = if (method == "suffix") suffix_loop else pairwise_loop)
    compare(sprintf("A, D, A*A and A*D of a connected pedigree of %d (%.2f%% nonzero in A), \"%s\" (chose %s)",
                    n, 100 * nnzero(rm[[1]]) / n^2, method, relms_cross_terms_plan(rm, method)$products),
            rm, tools, estimates = c("zentam, chosen" = estimated(rm, method), "zentam, products = sparse" = estimated(rm, method, "sparse")))
  }
}

## 9. a genomic G of 1,500 with A, D and A*A of a pedigree, A about 4% filled
if (9L %in% only) {
  set.seed(9)
  n <- 1500
  rm <- unname(relationship_matrices(simulate_generations(n, 6, 0.33)))
  ms <- c(list(genomic(n)), rm[1:3])
  for (method in c("pairwise", "suffix")) {
    w <- ways(ms, method)
    compare(sprintf("dense G with A, D and A*A of a pedigree of %d (%.1f%% nonzero in A), \"%s\" (chose %s)",
                    n, 100 * nnzero(rm[[1]]) / n^2, method, relms_cross_terms_plan(ms, method)$products),
            ms, w$tools, rounds = max(rounds, 5L), estimates = w$estimates)
  }
}
