# Lists holding Matrix objects (sparse or dense; general, symmetric, triangular or
# diagonal; double, logical or pattern), plain matrices mixed in. Elements are
# checked in list order with the routine's errors, the shapes of all pairs before
# any product; the products are then formed sparse or dense, whichever costs less
# (choice.R), and S comes back as a symmetric Matrix object.
matrix_path <- function(ms, method, labels, call) {
  els <- lapply(ms, as_sparse_element)
  dims <- lapply(els, dim)
  check_pairs(dims)
  ids <- check_individuals(ms, dims, labels, call)
  n <- dims[[1L]][1L]
  S <- if (length(els) == 1L) {
    zero_symmetric(n)
  } else {
    memory_as_bad_alloc(matrix_cross_terms(els, method, choose_products(els, method)))
  }
  if (!is.null(ids)) S@Dimnames <- list(ids, ids)
  S
}

# One element as a dgCMatrix, or the routine's error for it. A Matrix object goes
# through the virtual classes that every Matrix release keeps.
as_sparse_element <- function(m) {
  if (is_matrix_object(m)) {
    x <- tryCatch(as(as(as(m, "CsparseMatrix"), "generalMatrix"), "dMatrix"), error = function(e) NULL)
    if (!is(x, "dgCMatrix")) stop(not_compatible(class(m)[1L]))
    return(x)
  }
  check_plain(m)
  x <- plain_values(m)
  if (!is.double(x)) storage.mode(x) <- "double"  # R's conversion, and its warning for complex
  as(as(x, "CsparseMatrix"), "generalMatrix")  # a symmetric one would otherwise keep a triangle
}

# Dense products where they were chosen and memory allows, sparse ones otherwise.
# The elements are valid here, so the dense products can fail only for memory (the
# routine's std::bad_alloc, or R's own error for a dense copy or a sum).
matrix_cross_terms <- function(els, method, way) {
  if (way == "dense") {
    S <- tryCatch(dense_cross_terms(els, method), error = function(e) NULL)
    if (!is.null(S)) return(symmetric_result(S))
    gc(verbose = FALSE)
  }
  symmetric_result(sparse_cross_terms(els, method))
}

# The routine on dense copies: all at once for "pairwise" (its result to the bit
# for these values), as the suffix sums need them for "suffix", whose dense suffix
# sum is formed in R as for R matrices.
dense_cross_terms <- function(els, method) {
  if (method == "pairwise") {
    return(.Call(`_zentam_relms_compute_cross_terms`, lapply(els, as.matrix)))
  }
  K <- length(els)
  R <- as.matrix(els[[K]])
  S <- .Call(`_zentam_relms_compute_cross_terms`, list(as.matrix(els[[K - 1L]]), R))
  for (i in rev(seq_len(K - 2L))) {
    R <- R + as.matrix(els[[i + 1L]])
    S <- S + .Call(`_zentam_relms_compute_cross_terms`, list(as.matrix(els[[i]]), R))
  }
  S
}

# S, dense or sparse, as a symmetric Matrix object: sparse storage (dsCMatrix) when
# at least half of its entries are zero, as Matrix() decides, dense (dsyMatrix)
# otherwise and where n^2 fits in an R vector of standard length.
symmetric_result <- function(S) {
  n <- as.double(nrow(S))
  dense <- nonzeros(S) > n * n / 2 && n * n < 2^31
  if (is.matrix(S)) {
    S <- forceSymmetric(S, "U")
    if (!dense) S <- as(S, "CsparseMatrix")
  } else {
    S <- forceSymmetric(S, "U")
    if (dense) S <- as(S, "denseMatrix")
  }
  S@Dimnames <- list(NULL, NULL)
  S
}

# Entries that are not zero (NA and NaN count).
nonzeros <- function(S) nnzero(S, na.counted = TRUE)

zero_symmetric <- function(n) new("dsCMatrix", Dim = c(n, n), p = integer(n + 1L), uplo = "U")
