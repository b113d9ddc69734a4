# Speed and memory of relms_compute_cross_terms() against
#   floor:  the same K(K-1)/2 products alone, dgemm called directly from C into one
#           buffer that is reused across pairs and calls (its allocation is not timed);
#   R loop: a plain R loop over %*% doing the same accumulation.
# Ratios are medians over alternating runs. Peak extra memory is the growth of this
# process's resident high-water mark during one call, in n x n double matrices
# (the result included).
#
#   Rscript bench/cross_terms.R            # installed zentam, R's BLAS
#   Rscript bench/cross_terms.R --quick    # fewer repetitions
# The BLAS is R's (see README, "A faster BLAS"); on Debian switch with
#   update-alternatives --config libblas.so.3-x86_64-linux-gnu
suppressPackageStartupMessages(library(zentam))
quick <- "--quick" %in% commandArgs(TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "helpers.R"))

floor_src <- '
#include <stdlib.h>
#include <string.h>
#include <R.h>
#include <Rinternals.h>
#include <R_ext/BLAS.h>
#ifndef FCONE
# define FCONE
#endif
SEXP floor_products(SEXP list) {
    int K = LENGTH(list);
    SEXP d0 = getAttrib(VECTOR_ELT(list, 0), R_DimSymbol);
    int n = INTEGER(d0)[0];
    static double *P = NULL;
    static size_t size = 0;
    if ((size_t) n * n > size) {
        free(P);
        size = (size_t) n * n;
        P = (double *) malloc(size * sizeof(double));
        if (P == NULL) { size = 0; error("out of memory"); }
        memset(P, 0, size * sizeof(double));
    }
    const double one = 1.0, zero = 0.0;
    for (int i = 0; i < K - 1; i++) {
        SEXP A = VECTOR_ELT(list, i);
        int k = INTEGER(getAttrib(A, R_DimSymbol))[1];
        for (int j = i + 1; j < K; j++) {
            SEXP B = VECTOR_ELT(list, j);
            F77_CALL(dgemm)("N", "N", &n, &n, &k, &one, REAL(A), &n, REAL(B), &k, &zero, P, &n FCONE FCONE);
        }
    }
    return R_NilValue;
}
'
build_floor <- function() {
  dir <- tempfile("zentam-floor")
  dir.create(dir)
  writeLines(floor_src, file.path(dir, "floor.c"))
  writeLines("PKG_LIBS = $(BLAS_LIBS) $(FLIBS)", file.path(dir, "Makevars"))
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "floor.c"), stdout = TRUE, stderr = TRUE)
  so <- file.path(dir, paste0("floor", .Platform$dynlib.ext))
  if (!file.exists(so)) stop(paste(out, collapse = "\n"))
  dyn.load(so)
  function(ms) invisible(.Call("floor_products", ms))
}
floor_products <- build_floor()

bench_case <- function(label, ms, rounds) {
  f <- list(routine = relms_compute_cross_terms, floor = floor_products, r_loop = r_loop)
  one <- per_call(f$floor, ms, 1)
  batch <- max(1, ceiling(0.1 / max(one, 1e-6)))
  for (g in f) g(ms)  # warm-up
  times <- matrix(NA_real_, rounds, 3, dimnames = list(NULL, names(f)))
  for (r in seq_len(rounds)) {
    for (name in if (r %% 2) names(f) else rev(names(f))) times[r, name] <- per_call(f[[name]], ms, batch)
  }
  med <- apply(times, 2, median)
  data.frame(case = label,
             routine_ms = 1e3 * med[["routine"]], floor_ms = 1e3 * med[["floor"]],
             r_loop_ms = 1e3 * med[["r_loop"]],
             routine_over_floor = median(times[, "routine"] / times[, "floor"]),
             r_loop_over_floor = median(times[, "r_loop"] / times[, "floor"]),
             check.names = FALSE)
}

set.seed(1)
cases <- list(
  list("n = 1000, K = 5", square(1000, 5)),
  list("n = 400, K = 6", square(400, 6)),
  list("n = 150, K = 10", square(150, 10)),
  list("n = 32, K = 40", square(32, 40)),
  list("n = 8, K = 120", square(8, 120)),
  list("K = 2, 1000 x 300 by 300 x 1000", list(matrix(rnorm(3e5), 1000), matrix(rnorm(3e5), 300)))
)
rounds <- if (quick) 5 else 15

timing_report <- function() {
  cat("BLAS:  ", sessionInfo()$BLAS, "\n")
  cat("LAPACK:", sessionInfo()$LAPACK, "\n")
  cat("cores: ", parallel::detectCores(), "\n\n")
  res <- do.call(rbind, lapply(cases, function(cs) bench_case(cs[[1]], cs[[2]], rounds)))
  print(format(res, digits = 3), row.names = FALSE)

  # K = 1: no product; the cost of the call against R allocating and filling the result
  one <- list(matrix(1, 1000, 1000))
  ms_per_call <- function(g) median(replicate(rounds, per_call(g, NULL, 20))) * 1e3
  cat(sprintf("\nK = 1, n = 1000: routine %.2f ms, matrix(0, 1000, 1000) %.2f ms\n",
              ms_per_call(function(x) relms_compute_cross_terms(one)),
              ms_per_call(function(x) matrix(0, 1000, 1000))))
}
# Time to the error for seven 1500 x 1500 matrices followed by a 5 x 5 one (the
# shapes decide it before any product), against the time of one product.
fail_fast_report <- function() {
  ms <- c(square(1500, 7), list(diag(5)))
  to_error <- median(replicate(5, per_call(function(x) try(relms_compute_cross_terms(ms), silent = TRUE), NULL, 1)))
  one <- median(replicate(5, per_call(function(x) ms[[1]] %*% ms[[2]], NULL, 1)))
  cat(sprintf("\ntime to the error, 7 x 1500 x 1500 then 5 x 5: %.3f ms; one 1500 x 1500 product: %.1f ms; ratio %.4f\n",
              1e3 * to_error, 1e3 * one, to_error / one))
}
# The individuals' names check of a call, against one product: four 3956 x 3956
# matrices named alike, and the same with the last in another order (which warns).
names_check_report <- function() {
  n <- 3956
  ids <- sprintf("ID%06d", seq_len(n))
  named <- lapply(1:4, function(k) structure(diag(n) + 0, dimnames = list(ids, ids)))
  other <- sample(ids)
  reordered <- c(named[1:3], list(named[[4]][other, other]))
  z <- asNamespace("zentam")
  check <- function(ms) z$check_individuals(ms, lapply(ms, z$plain_shape), NULL, NULL)
  us <- function(ms) 1e6 * median(replicate(rounds, per_call(function(x) suppressWarnings(check(x)), ms, 20)))
  one <- median(replicate(3, per_call(function(x) x[[1]] %*% x[[2]], named, 1)))
  cat(sprintf("\nnames check, K = 4, n = %d: names alike %.1f us, one in another order %.0f us; one %d x %d product %.0f ms\n",
              n, us(named), us(reordered), n, n, 1e3 * one))
}
if (!"--memory" %in% commandArgs(TRUE)) {
  timing_report()
  fail_fast_report()
  names_check_report()
}

# Peak extra resident memory of one call, in n x n matrices, measured in a child
# process with MALLOC_MMAP_THRESHOLD_ (see peak_extra()).
memory_report <- function() {
  big <- square(2000, 8)
  cat(sprintf("peak extra memory, K = 8 inputs of 2000 x 2000, in 2000 x 2000 matrices: routine %.2f, R loop %.2f\n",
              peak_extra(relms_compute_cross_terms, big), peak_extra(r_loop, big)))
  # a call that fails on its shapes: result and product buffer are asked for, not touched
  failing <- c(square(3956, 3), list(diag(5)))
  fails <- function(ms) try(relms_compute_cross_terms(ms), silent = TRUE)
  cat(sprintf("peak extra memory of a call failing on its shapes, three 3956 x 3956 then a 5 x 5: %.1f MB\n",
              peak_extra(fails, failing) * 3956^2 * 8 / 2^20))
}
if (file.exists("/proc/self/clear_refs")) {
  if (nzchar(Sys.getenv("MALLOC_MMAP_THRESHOLD_"))) {
    memory_report()
  } else {
    cat("\n")
    system2(file.path(R.home("bin"), "Rscript"), c(script, "--memory"),
            env = "MALLOC_MMAP_THRESHOLD_=65536")
  }
}
