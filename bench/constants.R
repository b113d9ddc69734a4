# The cost model's constants (R/choice.R) measured on the machine this runs on,
# printed beside the package's, with the model's error under both:
#
#   Rscript bench/constants.R [--rounds=3] [--quick]   (R_LIBS pointing at zentam)
#
#  1. the sparse way (products = "sparse"), both methods, on family data (n =
#     100,000 and 300,000; K = 4, and K = 8 with each matrix twice, rescaled) and on
#     random sparse symmetric matrices (n = 3,000, 0.1% to 2% nonzeros, K = 4): its
#     seconds against the work the plan counts (multiply-adds, entries stacked,
#     entries of H, entries of suffix sums); the four constants refitted by least
#     squares of the relative error, none negative;
#  2. the dense way (products = "dense") on dense Matrix objects, n = 1,000 to
#     3,000, K = 3, both methods: the BLAS's flops a second and the nanoseconds of
#     an entry of a fresh n x n matrix, refitted likewise;
#  3. a sparse by dense product (n = 3,000, 1% to 5% nonzeros): nanoseconds a
#     multiply-add (the slope over them) and an entry of its result; the same for
#     a symmetric one as the mixed way multiplies it, its stored upper triangle
#     (multiply-adds of the expanded matrix), which the package prices alike;
#  4. a fresh n x n matrix from R's arithmetic (n = 2,000 to 4,000): nanoseconds an
#     entry.
#
# Medians of rounds, each call after a collection. Every figure here includes the
# first touch of fresh memory, which differs a lot between machines (1 to 14 us a
# 4 kB page): refit where memory is cheap as well as where it is dear before
# changing a constant, and say which machine a figure came from.
suppressPackageStartupMessages({
  library(Matrix)
  library(zentam)
})
args <- commandArgs(TRUE)
rounds <- as.integer(sub("^--rounds=", "", c(grep("^--rounds=", args, value = TRUE), "--rounds=3")[1L]))
quick <- "--quick" %in% args
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "helpers.R"))  # seconds()
source(file.path(here, "..", "inst", "family", "simulate.R"))
z <- asNamespace("zentam")
median_seconds <- function(f) median(vapply(seq_len(rounds), function(r) seconds(f()), 0))

# Non-negative least squares of the relative error: every subset of the columns
# fitted by weighted lm(), the best fit whose coefficients are all >= 0.
nonnegative_fit <- function(X, y) {
  best <- NULL
  for (set in seq_len(2^ncol(X) - 1L)) {
    cols <- which(bitwAnd(set, 2^(seq_len(ncol(X)) - 1L)) > 0)
    fit <- lm.wfit(X[, cols, drop = FALSE], y, w = 1 / y^2)
    b <- fit$coefficients
    if (anyNA(b) || any(b < 0)) next
    rss <- sum(((X[, cols, drop = FALSE] %*% b - y) / y)^2)
    if (is.null(best) || rss < best$rss) {
      coef <- setNames(numeric(ncol(X)), colnames(X))
      coef[cols] <- b
      best <- list(coef = coef, rss = rss)
    }
  }
  best$coef
}

errors <- function(label, ratio) {
  cat(sprintf("  %-30s estimate / measured: median %.2f, from %.2f to %.2f\n", label, median(ratio), min(ratio), max(ratio)))
}

cat("BLAS:", extSoftVersion()[["BLAS"]], " Matrix", format(packageVersion("Matrix")), " zentam", format(packageVersion("zentam")),
    " cores the package counts:", z$machine_cores(), "\n\n")

## 1. the sparse way
family <- function(n) {
  set.seed(1)
  unname(relationship_matrices(simulate_families(n)))
}
random <- function(n, density, K = 4) {
  set.seed(2)
  replicate(K, as(forceSymmetric(rsparsematrix(n, n, density / 2)), "CsparseMatrix"), simplify = FALSE)
}
cases <- list()
for (n in if (quick) 1e5 else c(1e5, 3e5)) {
  ms <- family(n)
  cases[[sprintf("family, n = %.0f, K = 4", n)]] <- ms
  cases[[sprintf("family, n = %.0f, K = 8", n)]] <- c(ms, lapply(ms, function(m) 0.5 * m))
}
for (d in if (quick) c(0.001, 0.01) else c(0.001, 0.003, 0.01, 0.02)) cases[[sprintf("random, n = 3,000, %.1f%%", 100 * d)]] <- random(3000, d)
rows <- list()
for (name in names(cases)) for (method in c("pairwise", "suffix")) {
  ms <- cases[[name]]
  plan <- z$stacking(z$operands(ms, NULL, NULL), method)
  if (any(plan$dense)) next  # the mixed way: another model
  t <- median_seconds(function() relms_compute_cross_terms(ms, method, products = "sparse"))
  rows[[length(rows) + 1L]] <- data.frame(case = name, method = method, seconds = t, estimate = plan$seconds, t(plan$work))
}
sparse <- do.call(rbind, rows)
X <- as.matrix(sparse[, names(z$sparse_ns_per_work())])
fit <- nonnegative_fit(X, sparse$seconds) * 1e9
refitted <- drop(X %*% fit) * 1e-9
cat("1. the sparse way (nanoseconds)\n")
print(data.frame(constant = paste0("sparse_ns_per_", names(fit)), package = unname(z$sparse_ns_per_work()), measured = round(unname(fit), 2)),
      row.names = FALSE)
cat("\n")
for (k in seq_len(nrow(sparse))) {
  cat(sprintf("  %-30s %-9s %7.3f s  estimated %7.3f s (package), %7.3f s (refitted)\n", sparse$case[k], sparse$method[k],
              sparse$seconds[k], sparse$estimate[k], refitted[k]))
}
errors("package's constants", sparse$estimate / sparse$seconds)
errors("refitted constants", refitted / sparse$seconds)

## 2. the dense way
rows <- list()
for (n in if (quick) c(1000, 2000) else c(1000, 2000, 3000)) {
  set.seed(3)
  ms <- replicate(3, Matrix(rnorm(n * n), n, n), simplify = FALSE)
  for (method in c("pairwise", "suffix")) {
    ops <- z$operands(ms, NULL, NULL)
    K <- length(ms)
    steps <- if (method == "pairwise") K * (K - 1) / 2 else K - 1
    t <- median_seconds(function() relms_compute_cross_terms(ms, method, products = "dense"))
    rows[[length(rows) + 1L]] <- data.frame(n = n, method = method, seconds = t, estimate = z$dense_seconds(ops, method),
                                            flops = 2 * n^3 * steps, entries = sum(ops$rows * ops$cols) + 3 * steps * n^2)
  }
}
dense <- do.call(rbind, rows)
fit <- nonnegative_fit(as.matrix(dense[, c("flops", "entries")]), dense$seconds)
refitted <- drop(as.matrix(dense[, c("flops", "entries")]) %*% fit)
cat("\n2. the dense way\n")
cat(sprintf("  flops a second: package %.3g (%s), measured %.3g\n", z$blas_flops_per_second(),
            if (z$blas_flops_per_second() == z$reference_flops) "the reference BLAS" else sprintf("%.3g a core", z$optimised_flops_per_core),
            1 / fit[["flops"]]))
cat(sprintf("  dense_ns_per_entry: package %.2f, measured %.2f\n", z$dense_ns_per_entry, 1e9 * fit[["entries"]]))
for (k in seq_len(nrow(dense))) {
  cat(sprintf("  n = %-5.0f %-9s %7.3f s  estimated %7.3f s (package), %7.3f s (refitted)\n", dense$n[k], dense$method[k],
              dense$seconds[k], dense$estimate[k], refitted[k]))
}
errors("package's constants", dense$estimate / dense$seconds)
errors("refitted constants", refitted / dense$seconds)

## 3. sparse by dense: the slope of its seconds over its multiply-adds (the
## package's constant; the term's n x n matrices are charged apart) and what is
## left over an entry of its n x n result
set.seed(4)
n <- 3000
G <- matrix(runif(n * n), n)
shares <- c(0.01, 0.02, 0.05)
for (symmetric in c(FALSE, TRUE)) {
  timed <- t(vapply(shares, function(d) {
    s <- rsparsematrix(n, n, d, symmetric = symmetric)
    multiplies <- length(as(s, "generalMatrix")@x) * n
    c(multiplies = multiplies, seconds = median_seconds(function() s %*% G))
  }, c(multiplies = 0, seconds = 0)))
  line <- coef(lm(seconds ~ multiplies, data = as.data.frame(timed)))
  cat(sprintf("%s: package %.2f, measured slope %.2f (1%%, 2%%, 5%% nonzeros; whole product over its multiply-adds %s), %.2f ns an entry of the result beside it\n",
              if (symmetric) "   the same, a stored triangle" else "\n3. sparse_ns_per_dense_multiply",
              z$sparse_ns_per_dense_multiply, 1e9 * line[["multiplies"]],
              paste(sprintf("%.2f", 1e9 * timed[, "seconds"] / timed[, "multiplies"]), collapse = ", "), 1e9 * line[["(Intercept)"]] / n^2))
}

## 4. fresh n x n matrices of R's arithmetic
per <- vapply(if (quick) 2000 else c(2000, 3000, 4000), function(n) {
  G <- matrix(runif(n * n), n)
  1e9 * median_seconds(function() G + 1) / n^2
}, 0)
cat(sprintf("4. mixed_ns_per_entry: package %.2f, measured %s (n = 2,000 to 4,000)\n", z$mixed_ns_per_entry,
            paste(sprintf("%.2f", per), collapse = ", ")))
