# The Matrix path on relationship matrices (Matrix objects), against converting
# them with as.matrix() and calling the routine, as before:
#   1. a simulated family study, n = 4,000, K = 4 (A, D, A*A, A*D as dsCMatrix):
#      time ratios for both methods and the relative difference of the results;
#   2. the same kind of data at n = 100,000: time and peak extra memory (in a
#      child process);
#   3. a density sweep at n = 3,000, K = 4 (random sparse symmetric matrices of
#      about 0.1%, 1%, 10% and 50% nonzeros, and one connected pedigree whose
#      matrices fill in): the path's choice against dense copies + routine and
#      against sparse products alone, with the plan's estimates of both ways;
#   4. time against n for both paths on family data (bench/family.R goes to
#      n = 3,000,000 against other implementations and draws the README's figure).
#
#   Rscript bench/matrix.R [--quick]     (R_LIBS pointing at an installed zentam)
#   Rscript bench/matrix.R --sweep-only [--sweep-n=1500]   the sweep alone, at another n
# With Debian's reference BLAS for this process only (OpenBLAS installed system-wide):
#   R_LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/blas:/usr/lib/R/lib:/usr/lib/x86_64-linux-gnu \
#     Rscript bench/matrix.R --sweep-only --sweep-n=1500
# This machine's first touch of a fresh 4 kB page costs 2.8 to 14 us (day by
# day), up to twenty times a typical host: the dense copies (8 n^2 bytes each) and
# every sparse intermediate pay it, so both paths' times include it.
suppressPackageStartupMessages({
  library(zentam)
  library(Matrix)
})
args <- commandArgs(TRUE)
quick <- "--quick" %in% args
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "helpers.R"))
source(file.path(here, "..", "inst", "family", "simulate.R"))
z <- asNamespace("zentam")

family <- function(n, seed = 1) {
  set.seed(seed)
  unname(relationship_matrices(simulate_families(n)))
}
dense_routine <- function(ms, method) relms_compute_cross_terms(lapply(ms, as.matrix), method)
matrix_path <- function(ms, method) relms_compute_cross_terms(ms, method)
sparse_only <- function(ms, method) relms_compute_cross_terms(ms, method, products = "sparse")
way_of <- function(ms, method) z$choose_products(z$operands(ms, NULL, NULL), method, "auto", NULL)
relative <- function(a, b) max(abs(as.matrix(a) - as.matrix(b))) / max(abs(as.matrix(b)))

if ("--large" %in% args) {  # run in a child process per method: its own peak memory
  ms <- family(100000)
  for (method in intersect(c("pairwise", "suffix"), args)) {
    t <- S <- NULL
    mb <- peak_mb(function() t <<- seconds(S <<- matrix_path(ms, method)))
    cat(sprintf("n = 100,000, K = 4, %-8s: %6.2f s, peak extra memory %6.0f MB, result %s with %.3g stored entries\n",
                method, t, mb, class(S), length(S@x)))
  }
  quit(save = "no")
}

cat(machine_line(), "\n")
cat(sprintf("BLAS speed the choice assumes (from the library's name and %d cores): %.0f Gflop/s\n\n",
            z$machine_cores(), 1e-9 * z$blas_flops_per_second()))

sweep_only <- "--sweep-only" %in% args
sweep_n <- as.integer(sub("^--sweep-n=", "", grep("^--sweep-n=", args, value = TRUE)))
if (!length(sweep_n)) sweep_n <- 3000L

## 1. family study, n = 4000
if (!sweep_only) {
  rounds <- if (quick) 1 else 3
  ms <- family(4000)
  cat(sprintf("family study, n = 4000, K = 4: %s nonzeros (%.2f%%)\n", paste(sapply(ms, nnzero), collapse = ", "),
              100 * mean(sapply(ms, nnzero)) / 4000^2))
  for (method in c("pairwise", "suffix")) {
    D <- dense_routine(ms, method)
    S <- matrix_path(ms, method)
    dense <- median(replicate(rounds, seconds(dense_routine(ms, method))))
    mpath <- median(replicate(max(rounds, 5), seconds(matrix_path(ms, method))))
    cat(sprintf("  %-8s: as.matrix() + routine %6.2f s, Matrix path %6.3f s (%s, %s products): %5.0f times faster, relative difference %.1e\n",
                method, dense, mpath, class(S), way_of(ms, method),
                dense / mpath, relative(S, D)))
  }
  pairwise_dense <- seconds(dense_routine(ms, "pairwise"))
  cat(sprintf("  against as.matrix() + the pairwise routine (%.2f s): suffix on the Matrix path %.0f times faster\n\n",
              pairwise_dense, pairwise_dense / median(replicate(5, seconds(matrix_path(ms, "suffix"))))))
}

## 2. n = 100,000
if (!sweep_only && file.exists("/proc/self/clear_refs")) {
  for (method in c("pairwise", "suffix")) system2(file.path(R.home("bin"), "Rscript"), c(file.path(here, "matrix.R"), "--large", method))
  cat("\n")
}

## 3. density sweep, n = 3000
if (!"--no-sweep" %in% args) {
  set.seed(3)
  n <- sweep_n
  cases <- lapply(c("0.1%" = 0.001, "1%" = 0.01, "10%" = 0.1, "50%" = 0.5),
                  function(d) replicate(4, rsparsematrix(n, n, d, symmetric = TRUE), simplify = FALSE))
  cases[["pedigree"]] <- unname(relationship_matrices(simulate_population(n, 10)))
  cat("density sweep, n =", n, "K = 4: seconds of dense copies + routine, of the path's choice and of sparse products\n",
      "alone (medians of", if (quick) 1 else 5, "rounds, each in another order; sparse products alone once where they take over 5 s)\n")
  sweep <- do.call(rbind, lapply(names(cases), function(name) {
    ms <- cases[[name]]
    do.call(rbind, lapply(c("pairwise", "suffix"), function(method) {
      # sparse products alone are run only where they are estimated under a minute
      # (the densest cases take many minutes), and timed once where they take over 5 s
      estimates <- relms_cross_terms_plan(ms, method)$seconds
      estimate <- estimates[["sparse"]]
      sparse <- if (estimate < 60) seconds(sparse_only(ms, method)) else NA_real_
      again <- !is.na(sparse) && sparse < 5
      ways <- c(list(dense = dense_routine, chosen = matrix_path), if (again) list(sparse = sparse_only))
      runs <- rotated(if (quick) 1 else 5, ways, function(f) seconds(f(ms, method)))
      dense <- median(runs["dense", ])
      chosen <- median(runs["chosen", ])
      if (again) sparse <- median(runs["sparse", ])
      data.frame(case = name, nonzeros = sprintf("%.2f%%", 100 * mean(sapply(ms, nnzero)) / n^2), method = method,
                 dense = dense, sparse = sparse, chosen = chosen,
                 choice = way_of(ms, method),
                 "dense estimated" = estimates[["dense"]], "sparse estimated" = estimate,
                 "chosen / faster" = chosen / min(dense, sparse, na.rm = TRUE), check.names = FALSE)
    }))
  }))
  print(format(sweep, digits = 3), row.names = FALSE)
  cat("\n")
}

## 4. time against n
if (!sweep_only && !"--no-plot" %in% args) {
  ns_dense <- if (quick) c(500, 1000, 2000) else c(500, 1000, 2000, 4000)
  ns_sparse <- if (quick) c(500, 2000, 10000, 50000) else c(500, 1000, 2000, 4000, 10000, 30000, 100000)
  timing <- function(ns, f, method) sapply(ns, function(n) {
    ms <- family(n)
    median(replicate(if (n <= 4000) 3 else 1, seconds(f(ms, method))))
  })
  series <- list(
    "as.matrix() + routine, pairwise" = list(ns_dense, timing(ns_dense, dense_routine, "pairwise")),
    "as.matrix() + routine, suffix" = list(ns_dense, timing(ns_dense, dense_routine, "suffix")),
    "Matrix path, pairwise" = list(ns_sparse, timing(ns_sparse, matrix_path, "pairwise")),
    "Matrix path, suffix" = list(ns_sparse, timing(ns_sparse, matrix_path, "suffix"))
  )
  for (name in names(series)) {
    cat(sprintf("%-32s %s\n", name, paste(sprintf("n = %d: %.3g s", series[[name]][[1]], series[[name]][[2]]), collapse = ", ")))
  }
  png(file.path(tempdir(), "matrix-timing.png"), width = 720, height = 480)
  cols <- c("grey40", "grey70", "black", "red")
  plot(NULL, xlim = range(unlist(lapply(series, `[[`, 1))), ylim = range(unlist(lapply(series, `[[`, 2))), log = "xy",
       xlab = "n, individuals (families of 2 to 4 generations)", ylab = "seconds per call",
       main = "S of A, D, A*A and A*D (K = 4)", xaxt = "n", yaxt = "n")
  ticks <- c(500, 1000, 2000, 5000, 1e4, 2e4, 5e4, 1e5)
  axis(1, at = ticks, labels = format(ticks, big.mark = ",", scientific = FALSE, trim = TRUE))
  yticks <- c(0.01, 0.03, 0.1, 0.3, 1, 3, 10, 30)
  axis(2, at = yticks, labels = format(yticks, drop0trailing = TRUE, trim = TRUE), las = 1)
  for (k in seq_along(series)) lines(series[[k]][[1]], series[[k]][[2]], type = "b", pch = 16, col = cols[k])
  legend("topleft", names(series), col = cols, pch = 16, lty = 1, bty = "n")
  invisible(dev.off())
  cat("wrote", file.path(tempdir(), "matrix-timing.png"), "\n")
}
