# Shared by the Matrix path's tests: the package's namespace, references built
# from Matrix's own products, and a small fixture of every kind of Matrix object.
z <- asNamespace("zentam")

# S of a list of Matrix objects by Matrix's own products and sums, pair by pair,
# as a general sparse matrix; compared to the package's S by a summary, never
# printed whole (these are 20,000 x 20,000).
matrix_reference <- function(ms) {
  g <- lapply(ms, function(m) as(as(m, "CsparseMatrix"), "generalMatrix"))
  S <- NULL
  for (i in seq_len(length(g) - 1L)) for (j in (i + 1L):length(g)) {
    P <- g[[i]] %*% g[[j]]
    S <- if (is.null(S)) P + Matrix::t(P) else S + P + Matrix::t(P)
  }
  S
}

differing <- function(S, E) Matrix::nnzero(as(S, "generalMatrix") - E)

# H of the sparse way with its first element held dense, term by term as Matrix
# forms each product, in the order the way adds them: the pairs in pair order, or
# the suffix terms from the last to the first, the elements taken in `order`.
mixed_reference <- function(ms, method, order = seq_along(ms)) {
  M <- c(list(as.matrix(ms[[1]])), lapply(ms[-1], as, "generalMatrix"))[order]
  K <- length(M)
  H <- 0
  if (method == "pairwise") {
    for (i in 1:(K - 1)) for (j in (i + 1):K) H <- H + as.matrix(M[[i]] %*% M[[j]])
    return(H)
  }
  R <- M[[K]]
  for (i in (K - 1):1) {
    if (i < K - 1) R <- R + M[[i + 1]]
    H <- H + as.matrix(M[[i]] %*% R)
  }
  H
}

# S of the sparse way on `ms`, as the plan of a call pinned to it says.
sparse_way <- function(ms, method, ...) {
  ops <- z$read_operands(ms, NULL, NULL)
  z$sparse_cross_terms(ops, z$plan_cross_terms(ops, method, "sparse", NULL), ...)
}

# The way the Matrix path would take for `ms`, as it decides it.
way_of <- function(ms, method = "pairwise", products = "auto") {
  z$choose_products(z$operands(ms, NULL, NULL), method, products, NULL)
}

# Small values in every kind of Matrix object (`kinds`), with a plain matrix B and
# a symmetric C.
small_fixture <- function() {
  set.seed(13)
  x <- matrix(round(rnorm(36), 1), 6)
  x[abs(x) < 0.6] <- 0
  list(x = x, kinds = matrix_kinds(x), B = matrix(round(rnorm(36), 2), 6), C = crossprod(matrix(rnorm(36), 6)))
}
