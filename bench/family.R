# Family data at scale: the Matrix path against what a user would otherwise run.
#
#   Rscript bench/family.R [--sizes=1e5,3e5,1e6,3e6] [--rounds=3] [--no-lists] [--replot]
#                          [--warm] [--large] [--no-ids]
# (R_LIBS pointing at zentam; --replot draws the figure again from the last run;
# --warm times each tool's second call in its process, after one unmeasured call,
# and draws no figure; --large adds n = 10,000,000, about 35 s a call and 3 GB of
# data, with scipy only where the machine has 16 GB or more and without the R
# loops, and draws no figure; --no-ids runs the R tools on the matrices without
# their dimnames, as scipy's hold none (with 10,000,000 names alive every
# collection of R's, minor ones too, sweeps them: 0.17 s a collection on the host
# of bench/README's 0.5.14 figures), and draws no figure)
#
# For each n: a simulated family study (families of 2 to 4 generations; A, D, A*A
# and A*D as dsCMatrix), then, in fresh processes alternated round by round, both
# methods of relms_compute_cross_terms(), an R user's Matrix loops (S <- S + P +
# t(P) over the pairs, and H <- H + Mi %*% R over the suffix sums R), and, where Debian's python3 has scipy
# (python3-scipy), scipy.sparse's natural loops, pairwise and suffix, on the same
# matrices (both triangles, CSC). Prints medians of time and peak extra resident
# memory (with the plan's estimates of the package's calls), the growth exponent of time against the nonzeros of S, and draws
# vignettes/family-timing.png. The data are cached in a temporary folder
# (ZENTAM_BENCH_DATA to keep them elsewhere).
#
# Every process pays this machine's first touch of fresh memory, 2.8 to 14 us a
# 4 kB page (day by day; up to twenty times a typical host), on its first call
# more than on later ones, which reuse memory the first one freed; --warm shows the figures
# without most of it, nearer what a host with cheap fresh memory would show.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1L]) else default
}
sizes <- as.numeric(strsplit(opt("sizes", "1e5,3e5,1e6,3e6"), ",")[[1L]])
large <- "--large" %in% args
if (large) sizes <- sort(unique(c(sizes, 1e7)))
rounds <- as.integer(opt("rounds", "3"))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
data_dir <- Sys.getenv("ZENTAM_BENCH_DATA", file.path(tempdir(), "zentam-family"))
dir.create(data_dir, showWarnings = FALSE, recursive = TRUE)
rscript <- file.path(R.home("bin"), "Rscript")
python <- "/usr/bin/python3"  # Debian's own, where python3-scipy is installed
has_scipy <- file.exists(python) && system2(python, c("-c", shQuote("import scipy")), stdout = FALSE, stderr = FALSE) == 0
# At n = 10,000,000 scipy's loops peak at 8.4 GB beside the 3 GB of data, and the
# R loops over Matrix would take some 20 GB and ten minutes a call: left out.
memory_gb <- as.numeric(sub("\\D*(\\d+).*", "\\1", grep("^MemTotal:", readLines("/proc/meminfo"), value = TRUE))) / 2^20
# With --large the R loops run up to 1,000,000 only (at 3,000,000 they take some
# five minutes a round).
fits <- function(tool, n) {
  if (startsWith(tool, "R ")) return(n < 1e7 && !(large && n > 1e6))
  !startsWith(tool, "scipy") || n < 1e7 || memory_gb >= 16
}

## one measured call in this process, when run as a child: --child=TOOL --data=FILE
child <- opt("child", "")
if (nzchar(child)) {
  suppressPackageStartupMessages({
    library(Matrix)
    library(zentam)
  })
  ms <- readRDS(opt("data", ""))
  status_kb <- function(field) as.numeric(gsub("\\D", "", grep(sprintf("^%s:", field), readLines("/proc/self/status"), value = TRUE)))
  source(file.path(here, "helpers.R"))  # pairwise_loop(), suffix_loop()
  run <- switch(child,
    pairwise = function() relms_compute_cross_terms(ms, "pairwise"),
    suffix = function() relms_compute_cross_terms(ms, "suffix"),
    loop = function() pairwise_loop(ms),
    suffix_loop = function() suffix_loop(ms))
  if ("--warm" %in% args) invisible(run())  # the call measured is then the second
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")  # the high-water mark starts here
  before <- status_kb("VmRSS")
  t0 <- proc.time()[["elapsed"]]
  S <- run()
  seconds <- proc.time()[["elapsed"]] - t0
  cat(sprintf("%.4f %.1f %.0f\n", seconds, (status_kb("VmHWM") - before) / 1024, Matrix::nnzero(S)))
  quit(save = "no")
}

suppressPackageStartupMessages({
  library(Matrix)
  library(zentam)
})
source(file.path(here, "..", "inst", "family", "simulate.R"))
source(file.path(here, "helpers.R"))  # family_study(), without_ids()

measure <- function(tool, file, n) {
  out <- if (startsWith(tool, "scipy")) {
    system2(python, c(file.path(here, "family_scipy.py"), sub("\\.rds$", "", file), format(n, scientific = FALSE),
                      sub("scipy ", "", tool), if (warm) "warm"), stdout = TRUE)
  } else {
    system2(rscript, c(file.path(here, "family.R"), paste0("--child=", children[[tool]]), paste0("--data=", if (no_ids) without_ids(file) else file),
                       if (warm) "--warm"),
            stdout = TRUE, env = "R_DEFAULT_PACKAGES=methods,stats,utils")
  }
  as.numeric(strsplit(out[length(out)], " ")[[1L]])
}

# The plan's estimate of the seconds of the way a call takes.
plan_seconds <- function(ms, method) {
  plan <- relms_cross_terms_plan(ms, method)
  plan$seconds[[plan$products]]
}

tools <- c("zentam pairwise", "zentam suffix", "R pairwise loop", "R suffix loop", if (has_scipy) c("scipy pairwise", "scipy suffix"))
children <- c("zentam pairwise" = "pairwise", "zentam suffix" = "suffix", "R pairwise loop" = "loop", "R suffix loop" = "suffix_loop")
cat("BLAS:", extSoftVersion()[["BLAS"]], " Matrix", format(packageVersion("Matrix")), " zentam", format(packageVersion("zentam")),
    if (has_scipy) paste(" scipy", system2(python, c("-c", shQuote("import scipy; print(scipy.__version__)")), stdout = TRUE)) else "  (no scipy)", "\n")
results <- list()
warm <- "--warm" %in% args
no_ids <- "--no-ids" %in% args
saved <- file.path(data_dir, sprintf("family-results%s%s.rds", if (warm) "-warm" else "", if (no_ids) "-no-ids" else ""))
replot <- "--replot" %in% args  # draw the figure again from the last run's medians
if (replot) {
  last <- readRDS(saved)
  sizes <- last$sizes
  results <- last$results
}
for (n in if (replot) numeric() else sizes) {
  file <- family_study(n, data_dir)
  runs <- array(NA_real_, c(rounds, length(tools), 3L), list(NULL, tools, c("seconds", "MB", "nnz")))
  for (r in seq_len(rounds)) for (tool in tools) if (fits(tool, n)) runs[r, tool, ] <- measure(tool, file, n)
  med <- apply(runs, c(2L, 3L), median)
  results[[format(n)]] <- med
  cat(sprintf("\nn = %s, K = 4, nonzeros of S %.3g (medians of %d rounds%s)\n", format(n, big.mark = ",", scientific = FALSE),
              med["zentam pairwise", "nnz"], rounds, paste0("", if (warm) ", second calls", if (no_ids) ", R's matrices without ids")))
  # the plan's estimates of the package's calls, beside their times
  ms <- readRDS(file)
  estimates <- c("zentam pairwise" = plan_seconds(ms, "pairwise"), "zentam suffix" = plan_seconds(ms, "suffix"))
  rm(ms)
  for (tool in tools) {
    cat(sprintf("  %-16s %8.2f s  %7.0f MB%s\n", tool, med[tool, "seconds"], med[tool, "MB"],
                if (tool %in% names(estimates)) sprintf("  (estimated %.2f s)", estimates[[tool]]) else ""))
  }
  cat(sprintf("  pairwise / R pairwise loop %.2f, suffix / R suffix loop %.2f", med["zentam pairwise", "seconds"] / med["R pairwise loop", "seconds"],
              med["zentam suffix", "seconds"] / med["R suffix loop", "seconds"]))
  if (has_scipy) {
    cat(sprintf(", pairwise / scipy pairwise %.2f, suffix / scipy suffix %.2f (peak memory %.2f, %.2f)",
                med["zentam pairwise", "seconds"] / med["scipy pairwise", "seconds"], med["zentam suffix", "seconds"] / med["scipy suffix", "seconds"],
                med["zentam pairwise", "MB"] / med["scipy pairwise", "MB"], med["zentam suffix", "MB"] / med["scipy suffix", "MB"]))
  }
  cat("\n")
}

if (!replot) saveRDS(list(sizes = sizes, results = results), saved)
if (length(sizes) > 1L) {
  nnz <- sapply(results, function(m) m["zentam pairwise", "nnz"])
  cat("\ngrowth of time against the nonzeros of S, time ~ nnz^b, and against n from 1,000,000 on, time ~ n^c:\n")
  top <- sizes >= 1e6
  for (tool in tools) {
    secs <- sapply(results, function(m) m[tool, "seconds"])
    c_n <- if (sum(top & is.finite(secs)) > 1L) coef(lm(log(secs[top]) ~ log(sizes[top])))[[2L]] else NA
    cat(sprintf("  %-16s b = %.2f  c = %.2f\n", tool, coef(lm(log(secs) ~ log(nnz)))[[2L]], c_n))
  }
}
if (length(sizes) > 1L && !warm && !large && !no_ids) {
  png(file.path(here, "..", "vignettes", "family-timing.png"), width = 900, height = 420)
  par(mfrow = c(1L, 2L), mar = c(5.5, 5.5, 3, 1), mgp = c(4, 1, 0))
  # each series its own colour, point and line, so that one lying on another shows
  cols <- c("black", "red", "grey50", "orange", "steelblue", "darkgreen")[seq_along(tools)]
  pchs <- c(16, 17, 15, 18, 1, 2)[seq_along(tools)]
  ltys <- c(1, 2, 3, 6, 4, 5)[seq_along(tools)]
  panel <- function(what, ylab, main) {
    y <- sapply(results, function(m) m[, what])
    ticks <- c(1, 2, 5) * rep(10^(-2:5), each = 3)
    ticks <- ticks[ticks >= min(y) / 2 & ticks <= max(y) * 2]
    plot(NULL, xlim = range(sizes), ylim = range(c(y, ticks)), log = "xy", xlab = "n, individuals (families of 2 to 4 generations)",
         ylab = ylab, main = main, xaxt = "n", yaxt = "n")
    axis(1, at = sizes, labels = format(sizes, big.mark = ",", scientific = FALSE, trim = TRUE))
    axis(2, at = ticks, labels = format(ticks, big.mark = ",", scientific = FALSE, drop0trailing = TRUE, trim = TRUE), las = 1)
    for (k in seq_along(tools)) lines(sizes, y[k, ], type = "b", pch = pchs[k], lty = ltys[k], col = cols[k])
    legend("topleft", tools, col = cols, pch = pchs, lty = ltys, bty = "n", cex = 0.9)
  }
  panel("seconds", "seconds per call", "S of A, D, A*A and A*D (K = 4): time")
  panel("MB", "peak extra memory, MB", "peak extra resident memory")
  invisible(dev.off())
  cat("wrote vignettes/family-timing.png\n")
}

# the lists where users gain most: many matrices, a genomic G among pedigree matrices
if (!replot && !"--no-lists" %in% args) {
  system2(rscript, c(file.path(here, "lists.R"), paste0("--rounds=", rounds)))
}
