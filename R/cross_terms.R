# The R entry point; see ?relms_compute_cross_terms. Lists are read as the
# registered routine reads them: elements by position, without dispatch on the
# list's class or names. A list of plain matrices goes to the routine as it
# stands ("pairwise") or through suffix sums built on it ("suffix"); a list
# holding Matrix objects takes the Matrix path, where `products` pins the way
# its products are formed; `align = TRUE` first puts every element in the first
# one's order of individuals (align.R). Every other argument goes to the
# routine, which turns it into a list with as.list().
relms_compute_cross_terms <- function(matrices, method = c("pairwise", "suffix"), ...,
                                      products = c("auto", "sparse", "dense"), align = FALSE) {
  args <- call_arguments(matrices, method, products, align, ...length(), match.call(expand.dots = FALSE), sys.call())
  if (is.null(args$ms)) return(.Call(`_zentam_relms_compute_cross_terms`, matrices))
  ms <- args$ms
  method <- args$method
  s4 <- vapply(ms, isS4, NA)
  if (any(s4) && any(vapply(ms[s4], is_matrix_object, NA))) {
    return(matrix_path(ms, method, args$products, args$labels, sys.call()))
  }
  # primitives only, so that a list of many small matrices pays microseconds
  if (any(lengths(lapply(ms, attr, which = "dimnames", exact = TRUE)))) {
    check_individuals(ms, lapply(ms, plain_shape), args$labels, sys.call())
  }
  if (method == "suffix") {
    operands <- suffix_operands(ms)
    if (!is.null(operands)) return(suffix_cross_terms(operands))
  }
  .Call(`_zentam_relms_compute_cross_terms`, if (args$aligned) ms else matrices)
}
