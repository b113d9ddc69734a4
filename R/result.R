# S, dense or sparse, as a symmetric Matrix object: sparse storage (dsCMatrix) when
# more than half of its entries are zero, as Matrix() decides, dense (dsyMatrix)
# otherwise and where n^2 fits in an R vector of standard length.
symmetric_result <- function(S, n = nrow(S)) {
  n <- as.double(n)
  dense <- n > 0 && n * n < 2^31 && nonzeros(S) >= n * n / 2  # counted only where it can decide
  if (!isS4(S) && n * n < 2^31) {
    # S's values are taken as they are, here where the ways' fresh S is referred
    # to once: a function handed S would copy them to drop its attributes
    if (!is.null(attributes(S))) attributes(S) <- NULL
    S <- dense_symmetric(S, n)
    return(if (dense) S else as(S, "CsparseMatrix"))
  }
  if (!isS4(S)) dim(S) <- c(n, n)
  S <- forceSymmetric(S, "U")
  S <- if (dense) as(S, "denseMatrix") else as(S, "CsparseMatrix")
  S@Dimnames <- list(NULL, NULL)
  S
}

# The n x n values of a symmetric matrix as a dsyMatrix that takes them as they are
# (forceSymmetric() would copy them).
dense_symmetric <- function(values, n) {
  x <- forceSymmetric(matrix(0, 1L, 1L), "U")
  x@Dim <- as.integer(c(n, n))
  x@x <- values
  x
}

# Entries that are not zero (NA and NaN count).
nonzeros <- function(S) nnzero(S, na.counted = TRUE)

zero_symmetric <- function(n) new("dsCMatrix", Dim = as.integer(c(n, n)), p = integer(n + 1L), uplo = "U")
