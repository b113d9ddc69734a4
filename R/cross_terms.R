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

# The arguments of relms_compute_cross_terms() and relms_cross_terms_plan(), read
# and checked alike: `method` and `products` matched, `align` checked, and a list
# given as its elements without attributes (`ms`), with their names (`labels`),
# aligned where asked for. `ms` is NULL for anything else, which the routine reads
# with as.list(). `mc` is the call as matched (asked for only where arguments are
# misplaced), `call` as made.
call_arguments <- function(matrices, method, products, align, dots, mc, call) {
  if (dots || !(is.null(method) || is.character(method))) misplaced_arguments(mc, method, call)
  method <- match.arg(method, c("pairwise", "suffix"))
  products <- match.arg(products, c("auto", "sparse", "dense"))
  if (forgot_list(matrices)) stop(cpp_error("Rcpp::not_a_matrix", "Not a matrix."))
  if (!isTRUE(align) && !isFALSE(align)) stop(invalid_argument("`align` must be TRUE or FALSE", call))
  args <- list(method = method, products = products, ms = NULL, labels = NULL, aligned = FALSE)
  if (typeof(matrices) != "list") return(args)
  args$labels <- attr(matrices, "names", exact = TRUE)
  ms <- matrices
  attributes(ms) <- NULL
  if (align && length(ms)) {
    ms <- align_elements(ms, args$labels, call)
    args$aligned <- TRUE
  }
  args$ms <- ms
  args
}
