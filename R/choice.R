# Sparse or dense products, chosen from what costs nothing to see: n, K, the
# nonzeros of each row and column of every element, the memory available, and
# the BLAS's speed, timed once per session where the other figures leave the
# choice open. The constants are the costs of each step measured on the project's
# machine with random sparse matrices of n = 3000 and 0.2% to 20% nonzeros (2
# cores; a first touch of fresh memory there costs some 14 us a 4 kB page, about
# twenty times a typical host, which they include). bench/matrix.R's density
# sweep shows the choice against both ways.

sparse_ns_per_multiply <- 3.5  # a multiply-add of a sparse product
sparse_ns_per_entry <- 20      # an entry a sparse product writes
sum_ns_per_entry <- 30         # an entry of a sparse sum (transposed, columns bound, summed)
result_ns_per_entry <- 20      # an entry of S made symmetric and counted
dense_ns_per_entry <- 5        # an entry of a fresh dense n x n matrix (copy, result, sums)

choose_products <- function(els, method) {
  if (!dense_fits(els, method)) return("sparse")
  sparse <- sparse_seconds(els, method)
  dense_flops <- dense_flop_count(els, method)
  overhead <- dense_overhead_seconds(els, method)
  # no BLAS is faster than 10 Tflop/s, or slower than 0.5 Gflop/s
  if (sparse <= dense_flops / 1e13 + overhead) return("sparse")
  if (sparse >= dense_flops / 5e8 + overhead) return("dense")
  if (sparse <= dense_flops / blas_flops_per_second() + overhead) "sparse" else "dense"
}

# Dense copies need n <= 65,535 (the routine's limit) and memory: the K copies and
# two n x n matrices for "pairwise" (result, product buffer), two copies and five
# n x n matrices for "suffix" (sums, result, product buffer), and one more for the
# symmetric result.
dense_fits <- function(els, method) {
  n <- as.double(nrow(els[[1L]]))
  sizes <- vapply(els, function(x) as.double(nrow(x)) * ncol(x), 0)
  if (n > 65535 || any(sizes > 4294967295)) return(FALSE)
  need <- 8 * if (method == "pairwise") sum(sizes) + 3 * n * n else 2 * max(sizes) + 6 * n * n
  available <- available_memory()
  if (is.na(available)) need <= 2^33 else need <= 0.8 * available
}

dense_flop_count <- function(els, method) {
  K <- length(els)
  one <- 2 * as.double(nrow(els[[1L]])) * ncol(els[[1L]]) * ncol(els[[K]])
  one * if (method == "pairwise") K * (K - 1) / 2 else K - 1
}

dense_overhead_seconds <- function(els, method) {
  K <- length(els)
  n2 <- as.double(nrow(els[[1L]]))^2
  entries <- if (method == "pairwise") (K + 4) * n2 else (K - 1) * 6 * n2 + 3 * n2
  1e-9 * dense_ns_per_entry * entries
}

# The sparse path's cost from the nonzeros of each column and row. A product with
# f multiply-adds into an r x c result writes about r c (1 - exp(-f / (r c)))
# entries (nonzeros spread at random); a suffix sum's rows hold the union of its
# terms' rows, taken as independent.
sparse_seconds <- function(els, method) {
  K <- length(els)
  n <- as.double(nrow(els[[1L]]))
  if (n == 0 || ncol(els[[K]]) == 0) return(0)
  counts <- lapply(els, function(x) list(cols = as.double(diff(x@p)), rows = as.double(tabulate(x@i + 1L, nrow(x)))))
  filled <- function(flops, r, c) if (flops > 0) r * c * -expm1(-flops / (r * c)) else 0
  seconds <- 0
  S <- 0  # estimated nonzeros of S so far
  add <- function(flops, r, c) {
    P <- filled(flops, r, c)
    T <- n * n * -expm1(2 * log1p(-P / (n * n)))
    # P + t(P) is summed once, and added to S with others: about twice its entries
    seconds <<- seconds + 1e-9 * (sparse_ns_per_multiply * flops + sparse_ns_per_entry * P +
                                  sum_ns_per_entry * (2 * P + 2 * T))
    S <<- n * n * -expm1(log1p(-S / (n * n)) + log1p(-T / (n * n)))
  }
  if (method == "pairwise") {
    for (i in seq_len(K - 1L)) for (j in (i + 1L):K) {
      add(sum(counts[[i]]$cols * counts[[j]]$rows), nrow(els[[i]]), ncol(els[[j]]))
    }
    return(seconds + 1e-9 * result_ns_per_entry * S)
  }
  empty_rows <- 1 - counts[[K]]$rows / ncol(els[[K]])  # per row, the share of entries that are zero
  add(sum(counts[[K - 1L]]$cols * counts[[K]]$rows), n, n)
  for (i in rev(seq_len(K - 2L))) {
    empty_rows <- empty_rows * (1 - counts[[i + 1L]]$rows / n)
    seconds <- seconds + 1e-9 * sum_ns_per_entry * (n * sum(1 - empty_rows))
    add(sum(counts[[i]]$cols * n * (1 - empty_rows)), n, n)
  }
  seconds + 1e-9 * result_ns_per_entry * S
}

# Bytes of memory that can be had without swapping, where the system tells (Linux).
available_memory <- function() {
  info <- tryCatch(suppressWarnings(readLines("/proc/meminfo", n = 5L)), error = function(e) character())
  kb <- sub("^MemAvailable:\\s*([0-9]+) kB$", "\\1", grep("^MemAvailable:", info, value = TRUE))
  if (length(kb) == 1L) 1024 * as.double(kb) else NA_real_
}

session <- new.env(parent = emptyenv())

# Floating-point operations per second of the BLAS on dense products, timed once
# per session: products of 256 x 256 matrices, then of 512 x 512 and 1024 x 1024
# while one takes under 10 ms (a multithreaded BLAS reaches its speed only on
# larger matrices). The best of three runs: the first ones also pay for fresh
# pages of the result. The inputs are not random, so R's random-number state is
# left alone.
blas_flops_per_second <- function() {
  if (is.null(session$blas)) {
    for (n in c(256, 512, 1024)) {
      A <- matrix(seq_len(n * n) %% 17 / 17, n)
      best <- Inf
      for (k in 1:3) {
        t0 <- Sys.time()
        A %*% A
        best <- min(best, as.double(Sys.time() - t0, units = "secs"))
      }
      if (best > 0.01) break
    }
    session$blas <- 2 * n^3 / max(best, 1e-6)
  }
  session$blas
}
