# The sparse way where some elements are dense (a genomic G among pedigree
# matrices): those elements are held as dense R matrices, and each product takes
# the kernel its operands call for: sparse by sparse (CHOLMOD, cost from its
# multiplies), sparse by dense (CHOLMOD, n x nonzeros), dense by dense (the BLAS,
# n^3). A dense by sparse product is formed as its transpose, sparse by dense, and
# added as such: S = H + t(H) takes each term with its transpose, so only the
# order of the two within S changes. The terms are added to a dense H in the
# method's order (pairs in pair order, or the K - 1 suffix terms); returns H.

mixed_cross_terms <- function(ops, method, dense) {
  K <- length(ops$g)
  operand <- function(k) {
    g <- general_of(ops, k)
    if (!dense[k] || is.matrix(g)) return(list(x = g, t = transpose_of(ops, k)))
    x <- as.matrix(g)
    list(x = x, t = if (identical(g, transpose_of(ops, k))) x else NULL)
  }
  M <- lapply(seq_len(K), operand)
  rm("g", "gt", "sym", envir = ops)
  steps <- if (method == "pairwise") {
    Map(c, rep.int(seq_len(K - 1L), (K - 1L):1), unlist(lapply(seq_len(K - 1L), function(i) (i + 1L):K)))
  } else {
    rev(seq_len(K - 1L))
  }
  R <- M[[K]]
  H <- NULL
  for (step in steps) {
    if (method == "suffix" && step < K - 1L) R <- mixed_sum(R, M[[step + 1L]])
    a <- step[1L]
    b <- if (method == "pairwise") M[[step[2L]]] else R
    # a dense left operand by a sparse right one needs its transpose: formed once
    if (is.matrix(M[[a]]$x) && !is.matrix(b$x) && is.null(M[[a]]$t)) M[[a]]$t <- t(M[[a]]$x)
    P <- mixed_product(M[[a]], b)
    # H is added to here, in place (a function given H would copy its n^2 entries)
    if (is.null(H)) {
      H <- as.matrix(P)
    } else if (is.matrix(P)) {
      H <- H + P
    } else {
      at <- positions(P)
      H[at] <- H[at] + P@x
    }
  }
  H
}

# Positions of a dgCMatrix's entries in a dense matrix of its shape.
positions <- function(P) P@i + 1 + nrow(P) * rep.int(seq_len(ncol(P)) - 1, diff(P@p))

# a$x %*% b$x or its transpose, each operand a dgCMatrix or an R matrix, with its
# transpose in $t where the product needs it: the sparse one on the left where
# there is one, as an R matrix where the other is dense.
mixed_product <- function(a, b) {
  da <- is.matrix(a$x)
  db <- is.matrix(b$x)
  if (da == db) return(a$x %*% b$x)
  as.matrix(if (da) b$t %*% a$t else a$x %*% b$x)
}

mixed_sum <- function(a, b) {
  if (!is.matrix(a$x) && !is.matrix(b$x)) {
    x <- sparse_sum(a$x, b$x)
    same <- identical(a$x, a$t) && identical(b$x, b$t)
    return(list(x = x, t = if (same) x else sparse_sum(a$t, b$t)))
  }
  list(x = as.matrix(a$x) + as.matrix(b$x), t = NULL)
}

