fixture <- small_fixture()
kinds <- fixture$kinds
B <- fixture$B
C <- fixture$C

test_that("every kind of Matrix object gives the routine's S on the same values, both ways", {
  for (kind in names(kinds)) {
    for (ms in list(list(kinds[[kind]], B, C), list(B, kinds[[kind]], kinds[[kind]], C))) {
      expected <- relms_compute_cross_terms(lapply(ms, as_plain))
      for (method in each_method) {
        label <- paste(kind, method, length(ms))
        S <- relms_compute_cross_terms(ms, method)
        expect_true(is(S, "symmetricMatrix") && is(S, "dMatrix"), label = label)
        expect_lte(relative_difference(S, expected), 1e-13, label = label)
        for (way in c("sparse", "dense")) {
          expect_lte(relative_difference(forced(ms, method, way), expected), 1e-13, label = paste(label, way))
        }
      }
    }
  }
})

test_that("the dense products on a Matrix path are the routine's to the bit", {
  ms <- list(kinds$dsCMatrix, B, kinds$dgeMatrix, C)
  S <- forced(ms, "pairwise", "dense")
  expect_identical(unname(as.matrix(S)), relms_compute_cross_terms(lapply(ms, as_plain)))
})

test_that("the pairs are added in pair order on both ways", {
  # diagonal matrices whose pair terms 2 a_i a_j round differently in any other order
  a <- c(2^-25, 2^-26, 3 * 2^-54, 0.5)
  ms <- lapply(a, function(v) Matrix::Diagonal(3, v))
  expected <- diag(reference_cross_terms(lapply(ms, as_plain)))
  in_order <- function(pairs) Reduce(function(s, p) s + 2 * a[p[1]] * a[p[2]], pairs, 0)
  expect_false(in_order(list(c(1, 2), c(1, 3), c(2, 3), c(1, 4), c(2, 4), c(3, 4))) == expected[1])
  for (way in c("sparse", "dense")) {
    expect_identical(Matrix::diag(forced(ms, "pairwise", way)), expected, label = way)
  }
})

test_that("faults once unseen: method, order, storage, names, overflow", {
  # dense "suffix" on the Matrix path is the suffix sums of R matrices, to the bit
  ms <- list(kinds$dgeMatrix, B, C, kinds$dsyMatrix)
  expect_identical(unname(as.matrix(forced(ms, "suffix", "dense"))), relms_compute_cross_terms(lapply(ms, as_plain), "suffix"))
  # constant matrices whose pair terms round differently in another order: pairwise
  # adds the pairs in pair order, suffix its K - 1 terms
  a <- c(2^-25, 2^-26, 3 * 2^-54, 0.5)
  cm <- lapply(a, function(v) Matrix::Matrix(v, 20, 20))
  expect_identical(unname(as.matrix(forced(cm, "pairwise", "sparse"))), reference_cross_terms(lapply(cm, as_plain)))
  # storage: NA counts as stored; exactly half nonzero is dense, as Matrix() decides
  expect_s4_class(relms_compute_cross_terms(list(Matrix::Diagonal(4), Matrix::Matrix(NA_real_, 4, 4))), "dsyMatrix")
  half <- relms_compute_cross_terms(list(Matrix::Diagonal(2), Matrix::Diagonal(2)))
  expect_s4_class(half, "dsyMatrix")
  expect_s4_class(relms_compute_cross_terms(list(Matrix::Diagonal(3), Matrix::Diagonal(3))), "dsCMatrix")
  # names: one element keeps its ids; row and column names that differ give none
  named <- Matrix::Matrix(1:4, 2, 2, dimnames = list(c("a", "b"), c("a", "b")))
  expect_identical(dimnames(relms_compute_cross_terms(list(named))), list(c("a", "b"), c("a", "b")))
  xy <- Matrix::Matrix(1:4, 2, 2, dimnames = list(c("a", "b"), c("x", "y")))
  expect_null(relms_compute_cross_terms(list(xy, xy))@Dimnames[[1]])
  # a plain dense G is read with its names on: S has the unnamed list's values on
  # both ways (the sparse one holds G dense), and names only where rows and columns agree
  g <- crossprod(matrix(rnorm(400), 20))
  pedigree <- list(Matrix::Diagonal(20, 2), Matrix::bandSparse(20, k = 0:1, diagonals = list(rep(2, 20), rep(0.5, 19)), symmetric = TRUE))
  ids <- paste0("id", 1:20)
  for (way in c("dense", "sparse")) for (method in each_method) for (columns in list(ids, rev(ids))) {
    named <- g
    dimnames(named) <- list(ids, columns)
    S <- forced(c(list(named), pedigree), method, way)
    expect_identical(unname(as.matrix(S)), unname(as.matrix(forced(c(list(g), pedigree), method, way))), label = paste(way, method))
    expect_identical(S@Dimnames, if (identical(columns, ids)) list(ids, ids) else list(NULL, NULL), label = paste(way, method))
  }
  # finite values whose sum overflows are not NA or Inf; subnormal sums are kept
  expect_identical(Matrix::diag(relms_compute_cross_terms(list(Matrix::Diagonal(2, 1e308), Matrix::Diagonal(2, 1e-300)), products = "sparse")),
                   rep(2e8, 2))
  tiny <- relms_compute_cross_terms(list(Matrix::Diagonal(100, 2^-537), Matrix::Diagonal(100, 2^-537)), products = "sparse")
  expect_identical(Matrix::diag(tiny), rep(2 * 2^-1074, 100))
  # terms that cancel leave no stored zeros: S = J + t(J) = 0 for antisymmetric J
  J <- Matrix::sparseMatrix(i = c(1, 2), j = c(2, 1), x = c(1, -1), dims = c(200, 200))
  expect_length(relms_compute_cross_terms(list(Matrix::Diagonal(200), J), products = "sparse")@x, 0L)
})
