test_that("align = TRUE refuses what it cannot put in one order, one element included", {
  ids <- c("a", "a", "b")
  twice <- matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 4), 3, dimnames = list(ids, ids))
  cases <- list(
    list("duplicated ids", list(twice, structure(diag(3), dimnames = list(ids, ids))),
         "element 1 has row names that are not the row names of element 1 in another order"),
    list("one element, not square", list(matrix(1:6, 2)), "element 1 is not a square matrix"),
    list("one element, no names", list(diag(2)), "element 1 has no row names"),
    list("one Matrix element, no names", list(A = Matrix::Diagonal(2)), "element 1 \\(A\\) has no row names"))
  for (case in cases) for (method in each_method) {
    err <- capture(relms_compute_cross_terms(case[[2]], method, align = TRUE))$value
    expect_s3_class(err, "zentam::ids_differ")
    expect_match(conditionMessage(err), paste0("^align = TRUE: ", case[[3]]), label = paste(case[[1]], method))
  }
})

test_that("align = TRUE puts rows and columns in order, each on its own", {
  ids <- c("a", "b", "c")
  A <- matrix(c(2, 1, 0, 1, 2, 1, 0, 1, 2), 3, dimnames = list(ids, ids))
  B <- diag(1:3)
  dimnames(B) <- list(ids, ids)
  expected <- A %*% B + t(A %*% B)
  cases <- list(
    "columns out of order" = B[, c(3, 1, 2)],
    "rows out of order" = B[c(2, 3, 1), ],
    "both, in different orders" = B[c(2, 3, 1), c(3, 1, 2)])
  for (name in names(cases)) {
    for (kind in c("plain", "Matrix")) {
      b <- if (kind == "plain") cases[[name]] else Matrix::Matrix(cases[[name]], sparse = TRUE)
      out <- capture(relms_compute_cross_terms(list(A, b), align = TRUE))
      expect_identical(out$warnings, character(), label = paste(name, kind))
      expect_equal(unname(as.matrix(out$value)), unname(expected), label = paste(name, kind))
    }
  }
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
