test_that("the counts the plan uses are those of the full matrices", {
  set.seed(4)
  x <- Matrix::rsparsematrix(40, 40, 0.05, symmetric = TRUE)
  x[, 7] <- 0  # empty rows and columns
  x[7, ] <- 0
  Matrix::diag(x)[c(1, 2, 40)] <- 0  # and columns without their diagonal, first and last among them
  x <- Matrix::drop0(x)
  for (uplo in c("U", "L")) {
    s <- as(Matrix::forceSymmetric(x, uplo), "CsparseMatrix")
    ops <- z$operands(list(s, s * 2, Matrix::t(as(s, "generalMatrix"))), NULL, NULL)
    full <- as(s, "generalMatrix") != 0
    for (k in 1:3) {
      expect_identical(z$element_counts(ops, k)$col, as.double(Matrix::colSums(full)), label = paste(uplo, k))
      expect_identical(z$element_counts(ops, k)$row, as.double(Matrix::rowSums(full)), label = paste(uplo, k))
    }
    # and the nonzeros: a triangle's bound counts its diagonal twice
    ops <- z$operands(list(s, s * 2, Matrix::t(as(s, "generalMatrix"))), NULL, NULL)
    expect_identical(z$nonzeros_of(ops, exact = FALSE), c(2 * length(s@x), 2 * length(s@x), sum(full)))
    expect_identical(z$nonzeros_of(ops), rep(as.double(sum(full)), 3L), label = uplo)
  }
})
