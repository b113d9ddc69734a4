test_that("sparse sums add each entry once, whatever the two patterns", {
  # integer values: a sum is exact, so a value added at a wrong position shows
  set.seed(8)
  a <- Matrix::rsparsematrix(30, 30, 0.2, rand.x = function(k) sample(1:5, k, TRUE))
  within <- a
  within@x[seq(1, length(a@x), 3)] <- 0
  within <- Matrix::drop0(within) * 7  # a pattern inside a's
  other <- Matrix::rsparsematrix(30, 30, 0.2, rand.x = function(k) sample(1:5, k, TRUE))
  upper <- function(x) as(Matrix::forceSymmetric(x + Matrix::t(x), "U"), "CsparseMatrix")
  cases <- list(
    "same positions" = list(a, a * 3),
    "second within first" = list(a, within),
    "first within second" = list(within, a),
    "neither within the other" = list(a, other),
    "triangles, one within" = list(upper(a), upper(within)),
    "triangles, neither within" = list(upper(a), upper(other)))
  maps <- new.env()  # one environment through every case: a kept map must not be taken for another
  for (name in names(cases)) {
    x <- cases[[name]]
    for (kept in list(NULL, maps)) {
      s <- z$sparse_sum(x[[1L]], x[[2L]], kept)
      expect_identical(class(s), class(x[[1L]]), label = name)
      expect_identical(as.matrix(s), as.matrix(x[[1L]]) + as.matrix(x[[2L]]), label = name)
    }
  }
  expect_identical(z$sparse_sum(a, within, maps), z$sparse_sum(a, within))
  expect_identical(as.matrix(z$sparse_sum(a, within * 2, maps)), as.matrix(a + within * 2))
})
