fixture <- small_fixture()
kinds <- fixture$kinds
B <- fixture$B
C <- fixture$C

test_that("the result is sparse when at least half of S is zero, dense otherwise", {
  sparse <- relms_compute_cross_terms(list(Matrix::Diagonal(50, 2), Matrix::rsparsematrix(50, 50, 0.02, symmetric = TRUE),
                                            Matrix::Diagonal(50)))
  expect_s4_class(sparse, "dsCMatrix")
  dense <- relms_compute_cross_terms(list(Matrix::Matrix(C), kinds$dgCMatrix))
  expect_s4_class(dense, "dsyMatrix")
  for (S in list(sparse, dense)) expect_identical(S@uplo, "U")
  # exactly half of S's 16 entries stored is dense, one fewer sparse, on both ways
  half <- Matrix::sparseMatrix(i = c(1:4, 1, 2), j = c(1:4, 2, 3), x = 1, dims = c(4, 4), symmetric = TRUE)
  less <- Matrix::sparseMatrix(i = c(1:4, 1), j = c(1:4, 2), x = 1, dims = c(4, 4), symmetric = TRUE)
  for (way in c("sparse", "dense")) {
    expect_s4_class(forced(list(Matrix::Diagonal(4), half), "pairwise", way), "dsyMatrix")
    expect_s4_class(forced(list(Matrix::Diagonal(4), less), "pairwise", way), "dsCMatrix")
  }
  # one element: the zero matrix of its rows, sparse
  one <- relms_compute_cross_terms(list(Matrix::Matrix(0, 3, 5)))
  expect_s4_class(one, "dsCMatrix")
  expect_identical(dim(one), c(3L, 3L))
  expect_length(one@x, 0L)
  # nothing to multiply
  for (method in each_method) {
    empty <- relms_compute_cross_terms(list(Matrix::Matrix(0, 0, 0), Matrix::Matrix(0, 0, 0), matrix(0, 0, 0)), method)
    expect_s4_class(empty, "dsCMatrix")
    expect_identical(dim(empty), c(0L, 0L))
  }
  # n x p by p x n
  Z <- Matrix::rsparsematrix(7, 3, 0.5)
  expect_lte(relative_difference(relms_compute_cross_terms(list(Z, t(Z))),
                                 relms_compute_cross_terms(list(as_plain(Z), t(as_plain(Z))))), 1e-13)
})

test_that("n past the dense limit stays sparse", {
  n <- 100000
  ms <- list(Matrix::Diagonal(n), Matrix::Diagonal(n, 2), Matrix::Diagonal(n, 3))
  for (method in each_method) {
    S <- relms_compute_cross_terms(ms, method)
    expect_s4_class(S, "dsCMatrix")
    expect_identical(dim(S), c(100000L, 100000L))
    expect_identical(Matrix::diag(S), rep(2 * (2 + 3 + 6), n), label = method)
    expect_identical(Matrix::nnzero(S), 100000L)
  }
})
