# Rounding on a real pedigree: the Matrix path's sparse way against the routine on
# dense copies, for nadiv's warcolak (needs nadiv, which the package does not):
#   Rscript bench/rounding.R          (R_LIBS pointing at zentam and nadiv)
suppressPackageStartupMessages({
  library(Matrix)
  library(zentam)
})
if (!requireNamespace("nadiv", quietly = TRUE)) {
  cat("nadiv is not installed: install.packages(\"nadiv\") first\n")
  quit(save = "no")
}
data("warcolak", package = "nadiv", envir = environment())
ped <- warcolak[, 1:3]
A <- nadiv::makeA(ped)
invisible(capture.output(D <- suppressMessages(nadiv::makeD(ped, invertD = FALSE)$D)))
ms <- list(A = A, D = D, AA = A * A, AD = A * D)
cat(sprintf("warcolak: %d individuals; nonzeros %s\n", nrow(A), paste(sapply(ms, nnzero), collapse = ", ")))
dense <- relms_compute_cross_terms(unname(lapply(ms, as.matrix)))
for (method in c("pairwise", "suffix")) {
  S <- relms_compute_cross_terms(ms, method, products = "sparse")
  cat(sprintf("%-8s sparse way against the dense routine: %.2g relative to max |S|\n", method,
              max(abs(as.matrix(S) - dense)) / max(abs(dense))))
}
