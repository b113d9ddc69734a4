test_that("\"suffix\" takes symmetric elements fullest first, whatever the list's order", {
  # families of 10 with four fills (10, 16, 50 and 100 entries a family), values
  # not integers, so that another order of the terms would round otherwise
  corner <- diag(10)
  corner[1:3, 1:3] <- 1
  family <- list(diagonal = diag(10), corner = corner, halves = diag(2) %x% matrix(1, 5, 5), full = matrix(1, 10, 10))
  element <- function(n, p) {
    b <- Matrix::kronecker(Matrix::Diagonal(n / 10), Matrix::Matrix(p, sparse = TRUE))
    b@x <- b@x * runif(length(b@x))
    as(Matrix::forceSymmetric(b + Matrix::t(b), "U"), "CsparseMatrix")
  }
  set.seed(8)
  ms <- lapply(family, element, n = 200)  # fullest last
  sorted <- ms[4:1]
  shuffled <- ms[c(2, 4, 1, 3)]
  expect_identical(z$suffix_order(z$operands(ms, NULL, NULL), "suffix"), 4:1)
  expect_identical(relms_cross_terms_plan(ms, "suffix")$order, 4:1)
  expect_identical(relms_cross_terms_plan(ms, "pairwise")$order, 1:4)
  S <- relms_compute_cross_terms(sorted, "suffix")
  for (other in list(ms, shuffled)) {
    expect_identical(relms_compute_cross_terms(other, "suffix"), S)
    # the plan prices the terms the sparse way forms
    expect_identical(z$stacking(z$operands(other, NULL, NULL), "suffix")$work, z$stacking(z$operands(sorted, NULL, NULL), "suffix")$work)
  }
  expect_lt(relative_difference(S, relms_compute_cross_terms(lapply(ms, as_plain))), 1e-14)
  # the order matters for elements that are not symmetric, and for "pairwise" no term changes
  general <- lapply(ms, function(m) as(m, "generalMatrix") + Matrix::sparseMatrix(1, 2, x = 1, dims = c(200, 200)))
  expect_identical(z$suffix_order(z$operands(general, NULL, NULL), "suffix"), 1:4)
  expect_identical(z$suffix_order(z$operands(ms, NULL, NULL), "pairwise"), 1:4)
  expect_identical(relms_compute_cross_terms(general, "suffix", products = "sparse"),
                   relms_compute_cross_terms(general, "suffix", products = "sparse"))
  expect_lt(relative_difference(relms_compute_cross_terms(general, "suffix"), relms_compute_cross_terms(lapply(general, as_plain))), 1e-14)
  # a dense G, held dense by the sparse way: taken first wherever it stands, if it
  # equals its transpose to the bit
  G <- crossprod(matrix(rnorm(200 * 50), 50)) / 50
  last <- c(ms, list(G))
  expect_identical(relms_cross_terms_plan(last, "suffix", products = "sparse")$order, 5:1)
  expect_identical(relms_cross_terms_plan(last, "suffix", products = "sparse")$dense_elements, 5L)
  S <- relms_compute_cross_terms(last, "suffix", products = "sparse")
  expect_identical(relms_compute_cross_terms(c(list(G), ms[c(3, 1, 4, 2)]), "suffix", products = "sparse"), S)
  expect_lt(relative_difference(S, relms_compute_cross_terms(lapply(last, as_plain))), 1e-14)
  skewed <- G
  skewed[1, 2] <- skewed[1, 2] + 1e-3
  # pairs whose order changes need both elements symmetric, the others nothing: a
  # skewed G given last keeps every element in place, given first the rest move
  # (and one that keeps its place between two that pass it is in two such pairs)
  middle <- list(ms[[1]], general[[3]], ms[[4]])
  for (case in list(list(c(ms, list(skewed)), 1:5), list(c(list(skewed), ms), c(1L, 5:2)), list(middle, 1:3))) {
    expect_identical(relms_cross_terms_plan(case[[1]], "suffix", products = "sparse")$order, case[[2]])
    expect_lt(relative_difference(relms_compute_cross_terms(case[[1]], "suffix", products = "sparse"),
                                  relms_compute_cross_terms(lapply(case[[1]], as_plain))), 1e-14)
  }
  skip_if(under_valgrind(), "R code on large inputs")
  # split into chunks of families, on the triangles and on general blocks
  big <- lapply(family, element, n = 4 * z$chunk_columns + 10)
  for (ms in list(big, lapply(big, as, "generalMatrix"))) {
    expect_gt(length(z$chunking(z$operands(ms, NULL, NULL))$ends), 1L)
    expect_identical(relms_compute_cross_terms(ms[c(2, 4, 1, 3)], "suffix"), relms_compute_cross_terms(ms[4:1], "suffix"))
  }
})

test_that("\"suffix\"'s order is the same whatever was worked out before it", {
  # two triangles that store as many entries, one with its diagonal and one
  # without: their full matrices' nonzeros differ (the second has more), the
  # entries as read do not; the order must not change once the exact nonzeros
  # are known (the plan works them out, a call that skips the plan does not)
  n <- 60
  upper <- function(i, j) as(Matrix::sparseMatrix(i = i, j = j, x = 1.5, dims = c(n, n), symmetric = TRUE), "CsparseMatrix")
  with_diagonal <- upper(c(1:n, 1:(n - 1)), c(1:n, 2:n))
  without <- upper(c(1:(n - 1), 1:(n - 2), 1, 2), c(2:n, 3:n, 4, 5))
  expect_identical(length(with_diagonal@x), length(without@x))
  ms <- list(Matrix::Diagonal(n, 0.5), with_diagonal, without)
  fresh <- z$suffix_order(z$operands(ms, NULL, NULL), "suffix")
  counted <- z$operands(ms, NULL, NULL)
  expect_gt(z$nonzeros_of(counted)[3], z$nonzeros_of(counted)[2])
  expect_identical(z$suffix_order(counted, "suffix"), fresh)
  expect_identical(fresh, c(2L, 3L, 1L))
  expect_identical(relms_cross_terms_plan(ms, "suffix", products = "sparse")$order, fresh)
})
