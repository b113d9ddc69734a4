# The one R entry point; see ?relms_compute_cross_terms. All checks, conversions
# and errors happen in the registered routine, so the wrapper passes its argument
# through untouched.
relms_compute_cross_terms <- function(matrices) {
  .Call(`_zentam_relms_compute_cross_terms`, matrices)
}
