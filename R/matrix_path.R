# Lists holding Matrix objects (sparse or dense; general, symmetric, triangular or
# diagonal; double, logical or pattern), plain matrices mixed in, in four stages:
# read (read.R: each element checked and read once, the shapes of all pairs and
# the individuals' names), plan (plan.R: the checks before any product and every
# decision), execute (sparse.R with stacks.R, sums.R and mixed.R, or dense.R) and
# the result (result.R: S as a symmetric Matrix object with its names).
matrix_path <- function(ms, method, products, labels, call) {
  ops <- read_operands(ms, labels, call)
  plan <- plan_cross_terms(ops, method, products, call)
  S <- execute_plan(ops, ms, plan)
  if (!is.null(ops$ids)) S@Dimnames <- list(ops$ids, ops$ids)
  S
}

execute_plan <- function(ops, ms, plan) {
  if (plan$products == "none") return(zero_symmetric(ops$n))
  as_bad_alloc_if_memory(symmetric_result(
    if (plan$products == "sparse") sparse_cross_terms(ops, plan) else dense_cross_terms(ops, ms, plan$method), ops$n))
}
