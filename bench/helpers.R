# Shared by the benchmark scripts: inputs, the plain R loop they are compared with,
# a timer, the peak-memory probe, and the family study with and without its ids.

square <- function(n, K) replicate(K, matrix(rnorm(n * n), n), simplify = FALSE)

# The same accumulation as the package, as an R user would write it over %*%.
r_loop <- function(ms) {
  n <- nrow(ms[[1]])
  S <- matrix(0, n, n)
  K <- length(ms)
  for (i in seq_len(K - 1)) for (j in (i + 1):K) {
    P <- ms[[i]] %*% ms[[j]]
    S <- S + (P + t(P))
  }
  S
}

# The loops a user writes over Matrix objects (or R matrices): pairwise, S + P +
# t(P) for each pair, and over suffix sums, H + Mi %*% R with R = M(i+1) + ... + MK.
pairwise_loop <- function(ms) {
  K <- length(ms)
  S <- NULL
  for (i in 1:(K - 1L)) for (j in (i + 1L):K) {
    P <- ms[[i]] %*% ms[[j]]
    S <- if (is.null(S)) P + t(P) else S + P + t(P)
  }
  S
}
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

# Seconds per call of f(ms), over a batch of calls (Sys.time() has microseconds).
per_call <- function(f, ms, batch = 1) {
  t0 <- as.numeric(Sys.time())
  for (b in seq_len(batch)) f(ms)
  (as.numeric(Sys.time()) - t0) / batch
}

status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("\\D", "", line)) / 1024
}

# Peak extra resident memory of one call f(ms), in n x n double matrices (the
# result included). Meant for a process where every large block is mapped and
# unmapped on its own (MALLOC_MMAP_THRESHOLD_), so that memory the allocator
# keeps does not hide a peak.
peak_extra <- function(f, ms) {
  n <- nrow(ms[[1]])
  f(ms)  # warm-up: the BLAS's own buffers
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")  # resets the high-water mark to the current size
  before <- status_mb("VmRSS")
  S <- f(ms)
  (status_mb("VmHWM") - before) / (n * n * 8 / 2^20)
}

# Seconds of one evaluation of `expr`, after a collection.
seconds <- function(expr) {
  invisible(gc())
  t0 <- Sys.time()
  force(expr)
  as.double(Sys.time() - t0, units = "secs")
}

# Peak extra resident memory of one call f(), in MB.
peak_mb <- function(f) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  before <- status_mb("VmRSS")
  value <- f()
  status_mb("VmHWM") - before
}

# Seconds of each of `ways` over `rounds` rounds, one row a way: each round starts
# one way further on, so that none always runs first, or always after the same
# one: in one process, a way meets the memory the one before it left (at n = 3,000
# with 50% nonzeros, "suffix", the chosen way trailed the same computation run just
# before it by 10% in a fixed order, by 2% in rotated ones). Ways named in `once`
# are timed in the first round only (NA after).
rotated <- function(rounds, ways, time, once = character()) {
  runs <- matrix(NA_real_, length(ways), rounds, dimnames = list(names(ways), NULL))
  for (r in seq_len(rounds)) {
    for (w in (seq_along(ways) + r - 2L) %% length(ways) + 1L) {
      if (r == 1L || !names(ways)[w] %in% once) runs[w, r] <- time(ways[[w]])
    }
  }
  runs
}

# The family study of n individuals in `dir` (family.R's data; profile.R reads the
# same file), as R objects and as CSC slots for scipy, made once: its file.
# simulate_families() and relationship_matrices() come from inst/family/simulate.R.
family_study <- function(n, dir) {
  file <- family_file(n, dir)
  if (!file.exists(file)) {
    set.seed(1)
    ms <- unname(relationship_matrices(simulate_families(n)))
    saveRDS(ms, file, compress = FALSE)
    for (k in seq_along(ms)) {
      g <- as(ms[[k]], "generalMatrix")
      stem <- sub("\\.rds$", sprintf("-%d", k), file)
      writeBin(g@p, paste0(stem, ".p"))
      writeBin(g@i, paste0(stem, ".i"))
      writeBin(g@x, paste0(stem, ".x"))
    }
  }
  file
}

family_file <- function(n, dir) file.path(dir, sprintf("family-%.0f.rds", n))

# The family study in `file` saved beside it without its ids (family.R and
# profile.R --no-ids), written by another R process, so that the one measured never
# holds them: one that read the ids and let them go would keep R's table of strings
# grown for them, which its collections still sweep (at 10,000,000 "pairwise" took
# 19.6 s so against 16.2 s on the file without ids).
without_ids <- function(file) {
  bare <- sub("\\.rds$", "-no-ids.rds", file)
  if (!file.exists(bare)) {
    save_bare <- paste("f <- commandArgs(TRUE); suppressPackageStartupMessages(library(Matrix))",
                       "saveRDS(lapply(readRDS(f[1]), function(m) { m@Dimnames <- list(NULL, NULL); m }), f[2], compress = FALSE)",
                       sep = "; ")
    system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(save_bare), shQuote(file), shQuote(bare)))
  }
  bare
}

# The first line of a results file: the version, the machine and the BLAS.
machine_line <- function() {
  cpu <- tryCatch(sub("^model name\\s*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L]),
                  error = function(e) NA)
  allowed <- parallel::mcaffinity()
  sprintf("zentam %s, R %s, Matrix %s, BLAS %s (%s threads) on %s, %s cores allowed",
          packageVersion("zentam"), getRversion(), packageVersion("Matrix"), extSoftVersion()[["BLAS"]],
          Sys.getenv("OPENBLAS_NUM_THREADS", "default"), cpu,
          if (is.null(allowed)) parallel::detectCores() else length(allowed))
}

# A genomic G of n individuals from simulated genotypes (VanRaden's first method).
genomic <- function(n, markers = 2000) {
  X <- matrix(rbinom(n * markers, 2, 0.3), n)
  X <- sweep(X, 2, colMeans(X))
  tcrossprod(X) / sum(apply(X, 2, var))
}
