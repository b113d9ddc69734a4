test_that("named and classed lists take the suffix path, to the bit as the plain list", {
  set.seed(21)
  ms <- replicate(5, matrix(rnorm(400), 20), simplify = FALSE)
  plain <- relms_compute_cross_terms(ms, "suffix")
  expect_false(identical(plain, relms_compute_cross_terms(ms)))  # the two methods round differently
  tables <- lapply(ms, function(m) structure(m, class = "zentam_element"))
  variants <- list(
    named = setNames(ms, c("A", "D", "AA", "AD", "DD")),
    classed = structure(ms, class = "zentam_list"),
    "data frame" = structure(ms, names = letters[1:5], class = "data.frame", row.names = 1:20),
    "other attributes" = structure(ms, note = "kinship", dim = c(5L, 1L)),
    "classed elements" = tables,
    "named with dimnames" = lapply(setNames(ms, LETTERS[1:5]), function(m) {
      dimnames(m) <- list(letters[1:20], letters[1:20])
      m
    })
  )
  registerS3method("[[", "zentam_list", function(x, i) stop("dispatched"))
  registerS3method("length", "zentam_element", function(x) stop("dispatched"))
  registerS3method("+", "zentam_element", function(e1, e2) stop("dispatched"))
  for (name in names(variants)) {
    expect_identical(relms_compute_cross_terms(variants[[name]], "suffix"), plain, label = name)
  }
})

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
    for (method in c("pairwise", "suffix")) {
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

test_that("a matrix passed without list() fails at once with the routine's condition", {
  routine <- function(x) tryCatch(.Call(zentam:::`_zentam_relms_compute_cross_terms`, x), error = identity)
  for (arg in list(diag(3), 1:5, c(a = 1), "x", matrix(0i, 2, 2))) {
    expected <- routine(arg)
    expect_s3_class(expected, "Rcpp::not_a_matrix")
    for (method in c("pairwise", "suffix")) {
      expect_identical(tryCatch(relms_compute_cross_terms(arg, method), error = identity), expected)
    }
  }
  # a Matrix object too, which as.list() would spread over its n^2 values
  big <- Matrix::Diagonal(100000)
  expect_identical(tryCatch(relms_compute_cross_terms(big), error = identity), routine(diag(2)))
  # empty vectors still warn and fail as an empty list
  expect_identical(capture(relms_compute_cross_terms(numeric(0)))$warnings,
                   "subscript out of bounds (index 0 >= vector size 0)")
})

test_that("matrices passed one by one get an error that says where they go", {
  A <- diag(2)
  D <- diag(2)
  AA <- diag(2)
  cases <- list(
    list(quote(relms_compute_cross_terms(A, D)),
         "the matrices go in one list, relms_compute_cross_terms(list(A, D)); `method` is \"pairwise\" or \"suffix\""),
    list(quote(relms_compute_cross_terms(A, D, AA)),
         "the matrices go in one list, relms_compute_cross_terms(list(A, D, AA)); `method` is \"pairwise\" or \"suffix\""),
    list(quote(relms_compute_cross_terms(A, D, method = "suffix")),
         "the matrices go in one list, relms_compute_cross_terms(list(A, D), method = \"suffix\"); `method` is \"pairwise\" or \"suffix\""),
    list(quote(relms_compute_cross_terms(list(A, D), methd = "suffix")),
         "unused argument (methd = \"suffix\"): the arguments are `matrices`, `method`, `products` and `align`"),
    list(quote(relms_compute_cross_terms(list(A, D), method = 2)), "`method` must be \"pairwise\" or \"suffix\"")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "zentam::invalid_argument")
    expect_identical(conditionMessage(err), case[[2]])
    expect_identical(conditionCall(err), case[[1]])
  }
  expect_error(relms_compute_cross_terms(list(A, D), "fast"), "should be one of")
})

test_that("align = TRUE refuses what it cannot put in one order, one element included", {
  ids <- c("a", "a", "b")
  twice <- matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 4), 3, dimnames = list(ids, ids))
  cases <- list(
    list("duplicated ids", list(twice, structure(diag(3), dimnames = list(ids, ids))),
         "element 1 has row names that are not the row names of element 1 in another order"),
    list("one element, not square", list(matrix(1:6, 2)), "element 1 is not a square matrix"),
    list("one element, no names", list(diag(2)), "element 1 has no row names"),
    list("one Matrix element, no names", list(A = Matrix::Diagonal(2)), "element 1 \\(A\\) has no row names"))
  for (case in cases) for (method in c("pairwise", "suffix")) {
    err <- capture(relms_compute_cross_terms(case[[2]], method, align = TRUE))$value
    expect_s3_class(err, "zentam::ids_differ")
    expect_match(conditionMessage(err), paste0("^align = TRUE: ", case[[3]]), label = paste(case[[1]], method))
  }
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
