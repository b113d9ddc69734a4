both <- function(arg) {
  lapply(c(pairwise = "pairwise", suffix = "suffix"), function(method) {
    out <- capture(relms_compute_cross_terms(arg, method = method))
    v <- out$value
    list(warnings = out$warnings,
         value = if (inherits(v, "error")) list(class(v), conditionMessage(v), names(unclass(v))) else v)
  })
}

methods::setClass("zentam_s4_matrix", contains = "matrix")

test_that("suffix fails, warns and returns exactly as pairwise wherever it is not used", {
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  registerS3method("as.list", "zentam_suffix_pair", function(x, ...) list(diag(2), diag(2), diag(2)))
  cases <- list(
    "empty list" = list(),
    "NULL" = NULL,
    "one matrix" = list(matrix(1:6, 2)),
    "two matrices, n x p by p x n" = list(matrix(1:6, 2), matrix(1:6, 3)),
    "vector element" = list(diag(2), diag(2), 1:4),
    "character element" = list(diag(2), diag(2), matrix("a", 2, 2)),
    "3 x 3 among 2 x 2" = list(diag(2), diag(2), diag(3)),
    "pair (2,3) fails" = list(matrix(1, 2, 3), matrix(1, 3, 2), matrix(1, 3, 2)),
    "complex elements warn" = list(z, diag(2), z),
    "data frame" = data.frame(a = 1:2, b = 3:4, c = 5:6),
    "S4 element" = list(diag(2), methods::new("zentam_s4_matrix", diag(2)), diag(2)),
    "not a list" = structure(1, class = "zentam_suffix_pair"),
    "result too large" = list(matrix(0, 65536, 0), 1:3, 1:3)
  )
  for (name in names(cases)) {
    out <- both(cases[[name]])
    expect_identical(out$suffix, out$pairwise, label = name)
  }
})

test_that("suffix is pairwise to rounding, bit-symmetric and a plain matrix", {
  set.seed(9)
  cases <- list(
    "n = 1, K = 3" = replicate(3, matrix(rnorm(1)), simplify = FALSE),
    "n = 7, K = 5" = replicate(5, matrix(rnorm(49), 7), simplify = FALSE),
    "n = 60, K = 12" = replicate(12, matrix(rnorm(3600), 60), simplify = FALSE),
    "mixed storage, n = 9" = list(matrix(rnorm(81), 9), matrix(sample(-9:9, 81, TRUE), 9),
                                  matrix(runif(81) > 0.5, 9), matrix(as.raw(0:80), 9),
                                  matrix(.Machine$integer.max, 9, 9)),
    "dimnames and NaN" = list(matrix(c(NA, 1:8), 3, dimnames = list(letters[1:3], NULL)),
                              matrix(c(1:7, NaN, 2), 3), diag(3), matrix(1:9 / 3, 3))
  )
  for (name in names(cases)) {
    S <- relms_compute_cross_terms(cases[[name]])
    U <- relms_compute_cross_terms(cases[[name]], method = "suffix")
    expect_identical(attributes(U), list(dim = dim(S)), label = name)
    expect_identical(bits(U), bits(t(U)), label = name)
    expect_identical(is.na(U), is.na(S), label = name)
    ok <- !is.na(S)
    expect_lte(max(abs(U[ok] - S[ok]), 0) / max(abs(S[ok]), 1), 1e-12, label = name)
  }
})

test_that("with K <= 2 suffix is pairwise to the bit", {
  set.seed(10)
  for (ms in list(list(matrix(rnorm(16), 4)), list(matrix(rnorm(16), 4), matrix(rnorm(16), 4)),
                  list(matrix(rnorm(6), 2), matrix(rnorm(6), 3)))) {
    expect_identical(relms_compute_cross_terms(ms, "suffix"), relms_compute_cross_terms(ms))
  }
})

test_that("the method is matched as R matches arguments", {
  ms <- list(diag(2), diag(2), diag(2))
  expect_identical(relms_compute_cross_terms(ms, "suf"), relms_compute_cross_terms(ms, "suffix"))
  expect_error(relms_compute_cross_terms(ms, "fast"), "should be one of")
  expect_error(relms_compute_cross_terms(ms, "fast"), "pairwise.*suffix")
})

test_that("memory R cannot provide for the suffix sums is std::bad_alloc", {
  skip_if(under_valgrind())
  big <- replicate(3, matrix(1, 1000, 1000), simplify = FALSE)
  refused <- function(method) under_heap_limit(function() tryCatch(relms_compute_cross_terms(big, method), error = identity))
  for (method in each_method) {
    err <- refused(method)
    expect_identical(class(err), cpp_classes("std::bad_alloc"), label = method)
    expect_identical(conditionMessage(err), "std::bad_alloc", label = method)
  }
})

test_that("large n takes the suffix path without integer overflow in the size check", {
  x <- 1:(46341 * 46341)  # a compact sequence: no memory
  dim(x) <- c(46341L, 46341L)
  expect_silent(operands <- zentam:::suffix_operands(list(x, x, x)))
  expect_length(operands, 3)
})

test_that("the dense suffix steps take each element once, as they need it", {
  # the Matrix path's dense way converts an element where `element()` is called:
  # asked once each, one step ahead, and the same bits as the plain list
  set.seed(21)
  ms <- replicate(5, matrix(runif(36), 6), simplify = FALSE)
  asked <- integer()
  element <- function(k) {
    asked <<- c(asked, k)
    ms[[k]]
  }
  z <- asNamespace("zentam")
  S <- z$suffix_cross_terms(ms, element)
  expect_identical(asked, c(4L, 5L, 3L, 2L, 1L))
  expect_identical(S, relms_compute_cross_terms(ms, "suffix"))
  M <- lapply(ms, function(m) Matrix::Matrix(m, sparse = FALSE))
  expect_identical(unname(as.matrix(relms_compute_cross_terms(M, "suffix", products = "dense"))), S)
})
