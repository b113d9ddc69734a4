#' Symmetrised cross-term sum of a list of matrices
#'
#' See the help page, man/relms_compute_cross_terms.Rd.
relms_compute_cross_terms <- function(matrices) {
  .Call(`_zentam_relms_compute_cross_terms`, matrices)
}
