test_that("elements that differ in their individuals' names warn before the products", {
  ids <- sprintf("id%02d", 1:12)
  set.seed(22)
  K1 <- crossprod(matrix(rnorm(144), 12))
  dimnames(K1) <- list(ids, ids)
  K2 <- K1
  shuffled <- sample(ids)
  K3 <- K1[shuffled, shuffled]
  K4 <- K1
  dimnames(K4) <- list(sprintf("x%02d", 1:12), sprintf("x%02d", 1:12))
  unnamed <- unname(K1)
  cases <- list(
    list("names agree", list(K1, K2, K1), character()),
    list("one element unnamed", list(K1, unnamed, K2), character()),
    list("same people reordered", list(A = K1, D = K3),
         "the row names of elements 1 (A) and 2 (D) differ: they hold the same 12 individuals in another order. Rows and columns are matched by position, not by name: put every matrix in one order first, e.g. M[ids, ids] with ids <- rownames(A)."),
    list("other names", list(K1, unnamed, K4),
         "the row names of elements 1 and 3 differ (row 1: \"id01\" against \"x01\"). Rows and columns are matched by position, not by name."),
    list("column names only", list(unname(K1), structure(unnamed, dimnames = list(NULL, ids)),
                                   structure(unnamed, dimnames = list(NULL, rev(ids)))),
         "the column names of elements 2 and 3 differ: they hold the same 12 individuals in another order. Rows and columns are matched by position, not by name: put every matrix in one order first, e.g. M[ids, ids] with ids the column names of element 2."),
    list("n x p by p x n", list(structure(matrix(1, 12, 2), dimnames = list(ids, NULL)),
                                structure(matrix(1, 2, 12), dimnames = list(NULL, rev(ids)))),
         "the row names of element 1 and the column names of element 2 differ: they hold the same 12 individuals in another order. Rows and columns are matched by position, not by name: put every matrix in one order first, e.g. M[ids, ] or M[, ids] with ids the row names of element 1."),
    list("a call that fails warns only of its failure", list(K1, K3, 1:3), character())
  )
  for (case in cases) {
    for (method in each_method) {
      for (as_matrix_objects in c(FALSE, TRUE)) {
        ms <- case[[2]]
        if (as_matrix_objects) ms[[1]] <- Matrix::Matrix(ms[[1]])
        label <- paste(case[[1]], method, if (as_matrix_objects) "Matrix")
        out <- capture(relms_compute_cross_terms(ms, method))
        expect_identical(out$warnings, case[[3]], label = label)
        if (!inherits(out$value, "error")) {
          # rows are still matched by position: the result is the unnamed lists'
          expected <- relms_compute_cross_terms(lapply(ms, function(m) unname(as_plain(m))), method)
          expect_lte(relative_difference(out$value, expected), 1e-13, label = label)
        }
      }
    }
  }
  w <- tryCatch(relms_compute_cross_terms(list(K1, K3)), warning = identity)
  expect_s3_class(w, "zentam::names_differ")
  # names that agree are the Matrix path's result's
  S <- relms_compute_cross_terms(list(Matrix::Matrix(K1), K2, unnamed))
  expect_identical(dimnames(S), list(ids, ids))
  expect_null(dimnames(relms_compute_cross_terms(list(K1, K2))))
  expect_identical(dimnames(suppressWarnings(relms_compute_cross_terms(list(Matrix::Matrix(K1), K3)))),
                   list(NULL, NULL))
})

test_that("an n x p by p x n pair keeps its individuals' names, as plain or Matrix objects", {
  Z <- matrix(c(1, 0, 2, 0, 1, 1), 3, 2, dimnames = list(c("x", "y", "z"), c("p", "q")))
  ids <- c("x", "y", "z")
  expected <- Z %*% t(Z) + t(Z %*% t(Z))
  for (pair in list(list(Matrix::Matrix(Z), t(Z)), list(Matrix::Matrix(Z, sparse = TRUE), Matrix::t(Matrix::Matrix(Z))))) {
    S <- relms_compute_cross_terms(pair)
    expect_identical(dimnames(S), list(ids, ids))
    expect_identical(unname(as.matrix(S)), unname(expected))
  }
})
