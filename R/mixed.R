# The sparse way where some elements are dense (a genomic G among pedigree
# matrices): those elements are held as dense R matrices, and each product takes
# the kernel its operands call for: sparse by sparse (CHOLMOD, cost from its
# multiplies), sparse by dense (CHOLMOD, n x nonzeros), dense by dense (the BLAS,
# n^3). The terms are added to a dense H in the method's order (pairs in pair
# order, or the K - 1 suffix terms, the elements taken in suffix_order()'s
# order); returns H or its transpose.

mixed_cross_terms <- function(ops, method, dense, ord = suffix_order(ops, method)) {
  K <- length(ops$g)
  M <- lapply(ord, function(k) {
    x <- held_of(ops, k)
    if (dense[k]) dense_of(x) else upper_triangle(x)
  })
  dense <- dense[ord]
  symmetric <- self_transposed(ops)[ord]
  release_operands(ops)
  steps <- if (method == "pairwise") {
    pairs <- pairs_of(K)
    Map(c, pairs$i, pairs$j)
  } else {
    rev(seq_len(K - 1L))
  }
  # Matrix forms a dense by sparse product through two dense transposes (G %*% R
  # is t(crossprod(R, t(G)))): where those products outnumber the transposes that
  # forming every term transposed needs instead (t(G) once for each such element,
  # and the dense terms'), the terms are formed transposed and H's transpose is
  # added up. S is the same to the bit, as each entry adds the same two sums (a + b
  # = b + a in floating point). A term whose sides are both symmetric, one of them
  # sparse, is formed transposed as the product in the other order, (a b)' = b a,
  # with no transpose: Matrix's compiled products give the transpose's bits (the
  # tests check it; the BLAS's dense ones need not). Where the transposes would
  # outnumber the products they save, the terms stay as they are: t(G) alone is
  # seconds at n = 10,000 (a G with A, D and A*A 4% filled, "suffix"; Rscript
  # bench/lists.R --only=3).
  lefts <- vapply(steps, `[`, 0L, 1L)
  left_dense <- dense[lefts]
  # a flag of each term's right side: its element's, or over a suffix sum's elements
  right_of <- function(flags, over) vapply(steps, function(step) if (method == "pairwise") flags[step[2L]] else over(flags[(step + 1L):K]), NA)
  right_dense <- right_of(dense, any)
  right_symmetric <- right_of(symmetric, all)
  swapped <- symmetric[lefts] & right_symmetric & !(left_dense & right_dense)
  gains <- left_dense & !right_dense
  flipped <- sum(gains) > sum(right_dense & !swapped) + length(unique(lefts[gains & !swapped]))
  transposes <- vector("list", K)
  term <- function(k, a, b) {
    if (!flipped) return(mixed_product(M[[a]], b))
    if (swapped[k]) return(mixed_product(b, M[[a]]))
    if (!dense[a] || is.matrix(b)) return(t(mixed_product(M[[a]], b)))
    if (is.null(transposes[[a]])) transposes[[a]] <<- t(M[[a]])
    Matrix::crossprod(dense_operand(b), transposes[[a]])
  }
  R <- M[[K]]
  H <- NULL
  for (k in seq_along(steps)) {
    step <- steps[[k]]
    if (method == "suffix" && step < K - 1L) R <- mixed_sum(R, M[[step + 1L]])
    P <- term(k, step[1L], if (method == "pairwise") M[[step[2L]]] else R)
    # H is added to here, in place (a function given H would copy its n^2 entries);
    # sparse terms before the first dense one add up sparse (the same sums in the
    # same order, without a dense H to fill); dense terms, R matrices or dgeMatrix
    # objects, add their values as they are (a copy into an R matrix would cost a
    # fresh n^2 matrix a term)
    if (is.null(H)) {
      H <- if (is_dense(P)) dense_of(P) else P
    } else if (is.matrix(H) && !is_dense(P)) {
      at <- positions(P)
      H[at] <- H[at] + P@x
    } else if (is_dense(P) && !is.matrix(H)) {
      P <- dense_of(P)
      at <- positions(H)
      P[at] <- H@x + P[at]
      H <- P
    } else {
      H <- if (is.matrix(H)) H + dense_values(P) else sparse_sum(H, P)
    }
  }
  dense_of(H)
}

# Positions of a dgCMatrix's entries in a dense matrix of its shape.
positions <- function(P) P@i + 1 + nrow(P) * rep.int(seq_len(ncol(P)) - 1, diff(P@p))

# a %*% b, each a dgCMatrix, a stored upper triangle or an R matrix: dense (an R
# matrix or a dgeMatrix) where either is (a dense by sparse product through
# Matrix's method costs about what the sparse by dense one does, without
# transposing the dense one).
mixed_product <- function(a, b) {
  if (!is.matrix(a) && !is.matrix(b)) return(a %*% b)
  dense_operand(a) %*% dense_operand(b)
}

is_dense <- function(x) is.matrix(x) || is(x, "denseMatrix")

# A dense term's values, to add to an R matrix of its shape (the sum keeps the
# matrix's dim).
dense_values <- function(P) {
  if (is.matrix(P)) return(P)
  if (is(P, "dgeMatrix")) return(P@x)
  dense_of(P)
}

mixed_sum <- function(a, b) {
  if (is.matrix(a) || is.matrix(b)) return(dense_of(a) + dense_of(b))
  if (is(a, "dsCMatrix") != is(b, "dsCMatrix")) {
    a <- as(a, "generalMatrix")
    b <- as(b, "generalMatrix")
  }
  sparse_sum(a, b)
}

# A symmetric sparse element, and the suffix sums of such, are held as the
# dsCMatrix that stores the upper triangle (sums of half the entries), which
# sparse by sparse products expand themselves. By a dense matrix, CHOLMOD's
# product with a stored triangle reads each entry once for both of its places,
# about two thirds of the expanded matrix's time with hundreds of stored entries
# a column (A + D + A*A by G at n = 10,000; Rscript bench/lists.R --only=3), but
# slower with the few of family matrices, where the expanded one is taken. With
# the upper triangle the product adds in the expanded matrix's order and has its
# bits (the tests check it; a lower one's does not).
upper_triangle <- function(x) if (is(x, "dsCMatrix") && x@uplo == "L") t(x) else x

dense_operand <- function(x) {
  if (is(x, "dsCMatrix") && length(x@x) < stored_per_column * x@Dim[2L]) as(x, "generalMatrix") else x
}

# Stored entries a column from which a triangle multiplies a dense matrix as it
# is, faster than the expanded one (random symmetric matrices gain from 5 stored
# a column on; family matrices, with 1 to 5, lose).
stored_per_column <- 8
