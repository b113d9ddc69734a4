# "pairwise" (K(K-1)/2 products) against "suffix" (K - 1 products):
#   1. time ratios at (n, K) = (1000, 10), (400, 20), (100, 60): medians of
#      alternating rounds, and the largest relative difference of the results;
#   2. peak extra resident memory of one call, K = 8 double inputs of 2000 x 2000,
#      in 2000 x 2000 matrices (result included), measured in a child process;
#   3. time against K at n = 400 for both methods and an R loop over %*%, drawn
#      into bench/suffix.png (log scale).
#
#   Rscript bench/suffix.R [--quick]
# This machine's first touch of a fresh 4 kB page costs 2.8 to 14 us (day by
# day), up to twenty times a typical host; where freed memory is not reused, every
# step pays it for new n x n matrices. GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967296
# set for the whole run makes the C library reuse freed memory instead.
suppressPackageStartupMessages(library(zentam))
args <- commandArgs(TRUE)
quick <- "--quick" %in% args
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "helpers.R"))
if ("--memory" %in% args) {
  set.seed(1)
  big <- square(2000, 8)
  peak <- function(method) peak_extra(function(ms) relms_compute_cross_terms(ms, method), big)
  cat(sprintf("peak extra memory, K = 8 inputs of 2000 x 2000, in 2000 x 2000 matrices: pairwise %.2f, suffix %.2f\n",
              peak("pairwise"), peak("suffix")))
  quit(save = "no")
}

pairwise <- function(ms) relms_compute_cross_terms(ms)
suffix <- function(ms) relms_compute_cross_terms(ms, "suffix")

cat("BLAS:", sessionInfo()$BLAS, "\nGLIBC_TUNABLES:", Sys.getenv("GLIBC_TUNABLES", "(unset)"), "\n\n")
set.seed(1)
rounds <- if (quick) 3 else 7
for (case in list(c(1000, 10), c(400, 20), c(100, 60))) {
  ms <- square(case[1], case[2])
  a <- pairwise(ms)
  b <- suffix(ms)
  batch <- max(1, ceiling(0.2 / per_call(suffix, ms)))
  ratios <- replicate(rounds, {
    tp <- per_call(pairwise, ms, batch)
    ts <- per_call(suffix, ms, batch)
    c(tp, ts, tp / ts)
  })
  cat(sprintf("n = %4d, K = %2d: pairwise %8.2f ms, suffix %7.2f ms, ratio %5.2f (K/2 = %4.1f), relative difference %.1e, bit-symmetric %s\n",
              case[1], case[2], 1e3 * median(ratios[1, ]), 1e3 * median(ratios[2, ]), median(ratios[3, ]),
              case[2] / 2, max(abs(a - b)) / max(abs(a)), identical(writeBin(as.vector(b), raw()), writeBin(as.vector(t(b)), raw()))))
}

if (file.exists("/proc/self/clear_refs")) {
  system2(file.path(R.home("bin"), "Rscript"), c(file.path(here, "suffix.R"), "--memory"),
          env = "MALLOC_MMAP_THRESHOLD_=65536")
}

if (!"--no-plot" %in% args) {
  Ks <- if (quick) c(2, 4, 8, 16) else c(2, 3, 5, 8, 12, 20, 30, 40)
  times <- t(sapply(Ks, function(K) {
    ms <- square(400, K)
    sapply(list(pairwise = pairwise, suffix = suffix, r_loop = r_loop),
           function(f) median(replicate(3, per_call(f, ms))))
  }))
  print(data.frame(K = Ks, 1e3 * times, check.names = FALSE), digits = 3, row.names = FALSE)
  png(file.path(here, "suffix.png"), width = 720, height = 480)
  matplot(Ks, 1e3 * times, log = "xy", type = "b", pch = 16:18, lty = 1:3, col = c("black", "red", "grey50"),
          xlab = "K, the number of 400 x 400 matrices", ylab = "time per call (ms)",
          main = "relms_compute_cross_terms(), n = 400", xaxt = "n", yaxt = "n")
  axis(1, at = Ks)
  yticks <- c(1, 2, 5) * rep(10^(-1:5), each = 3)
  yticks <- yticks[yticks >= min(1e3 * times) / 2 & yticks <= max(1e3 * times) * 2]
  axis(2, at = yticks, labels = format(yticks, big.mark = ",", scientific = FALSE, drop0trailing = TRUE, trim = TRUE), las = 1)
  legend("topleft", c("method = \"pairwise\" (K(K-1)/2 products)", "method = \"suffix\" (K-1 products)",
                      "R loop over %*%"), col = c("black", "red", "grey50"), pch = 16:18, lty = 1:3, bty = "n")
  invisible(dev.off())
  cat("wrote", file.path(here, "suffix.png"), "\n")
}
