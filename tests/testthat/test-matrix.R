set.seed(13)
x <- matrix(round(rnorm(36), 1), 6)
x[abs(x) < 0.6] <- 0
kinds <- matrix_kinds(x)
B <- matrix(round(rnorm(36), 2), 6)
C <- crossprod(matrix(rnorm(36), 6))

test_that("every kind of Matrix object gives the routine's S on the same values, both ways", {
  for (kind in names(kinds)) {
    for (ms in list(list(kinds[[kind]], B, C), list(B, kinds[[kind]], kinds[[kind]], C))) {
      expected <- relms_compute_cross_terms(lapply(ms, as_plain))
      for (method in c("pairwise", "suffix")) {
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
  for (method in c("pairwise", "suffix")) {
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
  for (method in c("pairwise", "suffix")) {
    S <- relms_compute_cross_terms(ms, method)
    expect_s4_class(S, "dsCMatrix")
    expect_identical(dim(S), c(100000L, 100000L))
    expect_identical(Matrix::diag(S), rep(2 * (2 + 3 + 6), n), label = method)
    expect_identical(Matrix::nnzero(S), 100000L)
  }
})

test_that("failures on the Matrix path are the routine's", {
  D <- Matrix::Diagonal(2)
  cases <- list(
    list("vector element", list(D, 1:4), "Rcpp::not_a_matrix", "Not a matrix."),
    list("NULL element", list(NULL, D), "Rcpp::not_a_matrix", "Not a matrix."),
    list("character matrix", list(D, matrix("a", 2, 2)), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double]."),
    list("element over 2^32 - 1 entries", list(D, huge_altrep()),
         "std::logic_error", too_large),
    list("product undefined", list(Matrix::Matrix(1, 2, 3), matrix(1, 2, 3)), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 2x3 and 2x3"),
    list("product not square", list(Matrix::Matrix(1, 2, 3), matrix(1, 3, 4)), "std::logic_error",
         "addition: incompatible matrix dimensions: 2x4 and 4x2"),
    list("fails at pair (2,3)", list(Matrix::Matrix(1, 2, 3), matrix(1, 3, 2), matrix(1, 3, 2)),
         "std::logic_error", "matrix multiplication: incompatible matrix dimensions: 3x2 and 3x2"),
    list("conversion before shapes", list(D, Matrix::Diagonal(3), matrix("a")), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double].")
  )
  for (case in cases) {
    label <- case[[1]]
    err <- capture(relms_compute_cross_terms(case[[2]]))$value
    expect_identical(class(err), cpp_classes(case[[3]]), label = label)
    expect_identical(conditionMessage(err), case[[4]], label = label)
    expect_identical(names(unclass(err)), c("message", "call", "cppstack"), label = label)
    expect_identical(capture(relms_compute_cross_terms(case[[2]], "suffix"))$value, err, label = label)
  }
  # complex values lose their imaginary parts with R's warning, once an element
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  out <- capture(relms_compute_cross_terms(list(D, z)))
  expect_identical(out$warnings, "imaginary parts discarded in coercion")
  expect_equal(as.matrix(out$value), relms_compute_cross_terms(list(diag(2), Re(z))), ignore_attr = TRUE)
})

test_that("a sparse result that cannot be had is std::bad_alloc", {
  out <- with_memory_limit(200 * 2^20, {
    n <- 10000L  # 1e8 nonzeros in the product of a full column and a full row
    u <- Matrix::sparseMatrix(i = seq_len(n), j = rep(1L, n), x = 1, dims = c(n, 1L))
    tryCatch(relms_compute_cross_terms(list(u, Matrix::t(u))), error = function(e)
      list(class = class(e), message = conditionMessage(e), fields = names(unclass(e))))
  })
  expect_identical(out$class, cpp_classes("std::bad_alloc"))
  expect_identical(out$message, "std::bad_alloc")
  expect_identical(out$fields, c("message", "call", "cppstack"))
})

test_that("a product past Matrix's index fails at once, without a crash", {
  # 2.5e9 and 4.9e9 entries: Matrix 1.5 reports the first and crashes on the second
  for (n in c(50000L, 70000L)) {
    u <- Matrix::sparseMatrix(i = seq_len(n), j = rep(1L, n), x = 1, dims = c(n, 1L))
    for (method in c("pairwise", "suffix")) {
      err <- capture(relms_compute_cross_terms(list(u, Matrix::t(u)), method))$value
      expect_identical(class(err), cpp_classes("std::logic_error"), label = paste(n, method))
      expect_identical(conditionMessage(err), too_large)
    }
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
  for (way in c("dense", "sparse")) for (method in c("pairwise", "suffix")) for (columns in list(ids, rev(ids))) {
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

test_that("align = TRUE puts every element in the first one's order of ids", {
  ids <- c("a", "b", "c", "d")
  set.seed(8)
  M <- lapply(1:3, function(k) {m <- crossprod(matrix(rnorm(16), 4)); dimnames(m) <- list(ids, ids); m})
  o <- c(3, 1, 4, 2)
  shuffled <- list(M[[1]], M[[2]][o, o], M[[3]][rev(o), rev(o)])
  expected <- relms_compute_cross_terms(M)
  expect_identical(relms_compute_cross_terms(shuffled, align = TRUE), expected)
  S <- relms_compute_cross_terms(lapply(shuffled, Matrix::Matrix), align = TRUE)
  expect_equal(unname(as.matrix(S)), expected, tolerance = 1e-14)
  expect_identical(rownames(S), ids)
  # default: by position, with the warning
  expect_warning(relms_compute_cross_terms(shuffled), class = "zentam::names_differ")
  other <- M[[2]]
  rownames(other)[2] <- "z"
  cases <- list(
    list(list(M[[1]], other), "^align = TRUE: element 2 \\(D\\) has row names that are not the row names of element 1"),
    list(list(M[[1]], unname(M[[2]])), "^align = TRUE: element 2 \\(D\\) has no row names"),
    list(list(unname(M[[1]]), M[[2]]), "^align = TRUE: element 1 \\(A\\) has no row names"))
  for (case in cases) {
    err <- capture(relms_compute_cross_terms(setNames(case[[1]], c("A", "D")), align = TRUE))$value
    expect_s3_class(err, "zentam::ids_differ")
    expect_match(conditionMessage(err), case[[2]])
  }
})
