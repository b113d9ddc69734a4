# S, dense or sparse, as a symmetric Matrix object: sparse storage (dsCMatrix) when
# more than half of its entries are zero, as Matrix() decides, dense (dsyMatrix)
# otherwise and where n^2 fits in an R vector of standard length.
symmetric_result <- function(S) {
  n <- as.double(nrow(S))
  dense <- n > 0 && n * n < 2^31 && nonzeros(S) >= n * n / 2  # counted only where it can decide
  if (dense && is.matrix(S)) return(dense_symmetric(S))
  S <- forceSymmetric(S, "U")
  S <- if (dense) as(S, "denseMatrix") else as(S, "CsparseMatrix")
  S@Dimnames <- list(NULL, NULL)
  S
}

# A symmetric R matrix as a dsyMatrix that takes its values as they are (forceSymmetric()
# copies them: 0.3 s at n = 4,000 on this machine).
dense_symmetric <- function(S) {
  n <- nrow(S)
  attributes(S) <- NULL
  x <- forceSymmetric(matrix(0, 1L, 1L), "U")
  x@Dim <- c(n, n)
  x@x <- S
  x
}

# Entries that are not zero (NA and NaN count).
nonzeros <- function(S) nnzero(S, na.counted = TRUE)

zero_symmetric <- function(n) new("dsCMatrix", Dim = as.integer(c(n, n)), p = integer(n + 1L), uplo = "U")
