# Lists holding Matrix objects (sparse or dense; general, symmetric, triangular or
# diagonal; double, logical or pattern), plain matrices mixed in. The steps: the
# elements read into the operands in list order, with the routine's errors and
# Matrix objects checked for their validity (operands.R); the shapes of all pairs
# and the names of the individuals, before any product; the way chosen
# (choice.R) and, for the sparse way, its sizes checked (sparse.R); the products
# (sparse.R with stacks.R, mixed.R, or dense.R); S as a symmetric Matrix object
# (result.R).
matrix_path <- function(ms, method, products, labels, call) {
  ops <- as_bad_alloc_if_memory(operands(ms, labels, call))
  dims <- ops$dims
  check_pairs(dims)
  ids <- check_individuals(ms, dims, labels, call)
  S <- if (length(ms) == 1L) {
    zero_symmetric(ops$n)
  } else {
    way <- choose_products(ops, method, products, call)
    if (way == "sparse") check_sparse(ops, method)
    as_bad_alloc_if_memory(symmetric_result(
      if (way == "sparse") sparse_cross_terms(ops, method) else dense_cross_terms(ops, ms, method), ops$n))
  }
  if (!is.null(ids)) S@Dimnames <- list(ids, ids)
  S
}
