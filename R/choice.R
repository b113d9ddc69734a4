# Sparse or dense products, decided from the input alone: n, K, the method, the
# nonzeros of each row and column of every element and whether any stores NA,
# NaN or Inf, with fixed constants and fixed facts of the machine (its total
# memory, its number of cores, which BLAS R is linked to). Nothing is timed and
# nothing depends on the load or on memory that happens to be free, so one input
# takes one way, and gives the same bits, in every session on one machine.
#
# The constants are costs measured on the project's machine (2 cores; its first
# touch of fresh memory costs some 14 us a 4 kB page, about twenty times a typical
# host, which they include): family data from n = 100,000 to 1,000,000 and random
# sparse matrices of n = 3,000 with 0.1% to 50% nonzeros. bench/matrix.R's density
# sweep shows the choice against both ways.

sparse_ns_per_multiply <- 6   # a multiply-add of the stacked product (both passes)
sparse_ns_per_stacked <- 30   # an entry copied into the stacks (and transposed)
sparse_ns_per_output <- 90    # an entry of H: formed, sorted, copied, symmetrised
sparse_ns_per_sum <- 60       # an entry of a suffix sum
dense_ns_per_entry <- 8       # an entry of a fresh dense n x n matrix (copies, results, sums)

# Dense products per second assumed for the BLAS R uses: an optimised library
# (OpenBLAS, MKL, BLIS, ...) per core, or the reference BLAS (one core). On the
# project's machine OpenBLAS 0.3.21 makes 33-55 Gflop/s on 2 cores (n = 1,000 to
# 3,000), the reference BLAS about 1.
optimised_flops_per_core <- 25e9
reference_flops <- 1e9

choose_products <- function(ops, method, products, call) {
  dense <- dense_feasible(ops, method)
  special <- which(ops$nonfinite)
  if (length(special)) {
    if (products == "sparse") stop(non_finite(ops, special[1L], "sparse products would drop them (0 * Inf is NaN, not 0): use products = \"auto\" or \"dense\"", call))
    if (!isTRUE(dense)) stop(non_finite(ops, special[1L], paste("only dense copies keep them, and", dense), call))
    return("dense")
  }
  if (products != "auto") return(products)
  if (!isTRUE(dense)) return("sparse")
  if (sparse_seconds(ops, method) <= dense_seconds(ops, method)) "sparse" else "dense"
}

# TRUE where dense copies can be formed: n <= 65,535 and their memory within half
# of the machine's; otherwise why not.
dense_feasible <- function(ops, method) {
  n <- ops$n
  if (n > 65535) return(sprintf("n = %.0f is over the 65,535 rows of dense matrices", n))
  if (any(ops$rows * ops$cols > 4294967295)) return("an element is over 4,294,967,295 entries")
  need <- dense_bytes(ops, method)
  total <- total_memory()
  if (need > total / 2) return(sprintf("they need %s of this machine's %s", gb(need), gb(total)))
  TRUE
}

# The copies and three n x n matrices for "pairwise" (the routine's result and
# product buffer, with room to spare), two copies and five n x n matrices for
# "suffix" (the suffix sum, running sum, term, sums), and one more for the
# symmetric result.
dense_bytes <- function(ops, method) {
  sizes <- ops$rows * ops$cols
  n2 <- ops$n^2
  8 * if (method == "pairwise") sum(sizes) + 4 * n2 else 2 * max(sizes) + 6 * n2
}

gb <- function(bytes) sprintf("%.1f GB", bytes / 1e9)

dense_seconds <- function(ops, method) {
  K <- length(ops$g)
  steps <- if (method == "pairwise") K * (K - 1) / 2 else K - 1
  flops <- 2 * ops$rows[1L] * ops$cols[1L] * ops$cols[K] * steps
  entries <- sum(ops$rows * ops$cols) + 3 * steps * ops$n^2
  flops / blas_flops_per_second() + 1e-9 * dense_ns_per_entry * entries
}

# The sparse way's cost from the nonzeros of each column and row: its multiplies
# (exact), the entries copied into the stacks, those of suffix sums and of H. A
# product with f multiply-adds into an r x c result writes about r c (1 - exp(-f /
# (r c))) entries (nonzeros spread at random; clustered ones, as in families,
# write fewer).
sparse_seconds <- function(ops, method) stacking(ops, method)$seconds

# How the sparse way stacks the terms, and what it costs: "pairwise" stacks the
# pairs; "suffix" stacks its suffix sums where they cost less than the pairs'
# products they save (many matrices), and the pairs otherwise. Worked out once a
# call (the choice and the sparse way both ask; 0.05-0.15 s at n = 1,000,000).
stacking <- function(ops, method) {
  if (is.null(ops$plan)) ops$plan <- stacking_plan(ops, method)
  ops$plan
}

stacking_plan <- function(ops, method) {
  K <- length(ops$g)
  n <- ops$n
  rows_of <- function(k) ops$row_counts[[k]]
  nnz <- vapply(ops$col_counts, sum, 0)
  filled <- function(f) if (f > 0) n * n * -expm1(-f / (n * n)) else 0
  pairs <- which(upper.tri(diag(K)), arr.ind = TRUE)
  f <- apply(pairs, 1L, function(p) sum(ops$col_counts[[p[1L]]] * rows_of(p[2L])))
  stacked <- sum(nnz[pairs[, 1L]]) + 2 * sum(nnz[pairs[, 2L]])
  cost <- function(multiplies, stacked, sums) {
    out <- n * n * -expm1(sum(log1p(-pmin(vapply(multiplies, filled, 0) / (n * n), 1 - 1e-16))))
    1e-9 * (sparse_ns_per_multiply * sum(multiplies) + sparse_ns_per_stacked * stacked +
              sparse_ns_per_output * out + sparse_ns_per_sum * sums)
  }
  by_pairs <- list(pairs = TRUE, multiplies = sum(f), seconds = if (n > 0) cost(f, stacked, 0) else 0)
  if (method == "pairwise" || K < 3L || n == 0) return(by_pairs)
  # suffix sums' rows: the union of their terms' rows, taken as independent
  empty <- 1 - rows_of(K) / ops$cols[K]
  f <- sum(ops$col_counts[[K - 1L]] * rows_of(K))
  R <- nnz[K]
  sums <- 0
  for (i in rev(seq_len(K - 2L))) {
    empty <- empty * (1 - rows_of(i + 1L) / n)
    R_rows <- n * (1 - empty)
    f <- c(f, sum(ops$col_counts[[i]] * R_rows))
    sums <- sums + 2 * (nnz[i + 1L] + R[1L]) + sum(R_rows)
    R <- c(sum(R_rows), R)
  }
  by_sums <- list(pairs = FALSE, multiplies = NULL, seconds = cost(f, sum(nnz[-K]) + 2 * sum(R), sums))
  if (by_sums$seconds < by_pairs$seconds) by_sums else by_pairs
}

blas_flops_per_second <- function() {
  lib <- or_else(extSoftVersion()[["BLAS"]], "")
  if (!length(lib) || is.na(lib)) lib <- ""
  if (grepl("openblas|mkl|blis|atlas|accelerate|veclib|armpl|flexiblas|essl", lib, ignore.case = TRUE)) {
    optimised_flops_per_core * machine_cores()
  } else {
    reference_flops
  }
}

machine_cores <- function() {
  cores <- or_else(parallel::detectCores(), NA_integer_)
  if (is.na(cores) || cores < 1L) 1L else min(cores, 64L)
}

# Bytes of memory of the machine (or of the container it runs in), where the
# system tells (Linux); 8 GB elsewhere.
total_memory <- function() {
  total <- meminfo("MemTotal")
  limit <- cgroup_limit()
  total <- min(total, limit, na.rm = TRUE)
  if (is.finite(total)) total else 8e9
}

# Bytes that can be had now without swapping out: only to refuse, before any
# product, a call whose memory surely cannot be had.
available_memory <- function() {
  available <- sum(meminfo(c("MemAvailable", "SwapFree")))
  limit <- cgroup_limit() - cgroup_value("memory.current")
  available <- min(available, limit, na.rm = TRUE)
  if (is.finite(available)) available else Inf
}

meminfo <- function(fields) {
  info <- or_else(suppressWarnings(readLines("/proc/meminfo", n = 20L)), character())
  vapply(fields, function(field) {
    kb <- sub(sprintf("^%s:\\s*([0-9]+) kB$", field), "\\1", grep(sprintf("^%s:", field), info, value = TRUE))
    if (length(kb) == 1L) 1024 * as.double(kb) else NA_real_
  }, 0)
}

cgroup_value <- function(file) {
  value <- or_else(suppressWarnings(readLines(file.path("/sys/fs/cgroup", file), n = 1L)), character())
  if (length(value) == 1L && grepl("^[0-9]+$", value)) as.double(value) else NA_real_
}

cgroup_limit <- function() cgroup_value("memory.max")

# Stacked operands are kept within an eighth of the machine's memory.
stack_budget_entries <- function() total_memory() / 8 / 12

non_finite <- function(ops, k, why, call) {
  structure(class = c("zentam::non_finite", "error", "condition"), list(
    message = sprintf("element %s stores NA, NaN or Inf values: %s", element_label(k, ops$labels), why),
    call = call))
}

element_label <- function(k, labels) {
  if (!is.null(labels) && !is.na(labels[k]) && nzchar(labels[k])) sprintf("%d (%s)", k, labels[k]) else as.character(k)
}
