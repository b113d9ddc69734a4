rnd <- function(r, c) matrix(rnorm(r * c), r, c)

test_that("results match the plain accumulation bit for bit", {
  set.seed(20261216)
  # Shapes where the package and R's %*% make the same BLAS call (dgemm): square
  # n > 4, including sizes that are not a multiple of any tile, and n x p by p x n.
  cases <- list(
    "n = 7, K = 4"        = replicate(4, rnd(7, 7), simplify = FALSE),
    "n = 33, K = 3"       = replicate(3, rnd(33, 33), simplify = FALSE),
    "n = 70, K = 5"       = replicate(5, rnd(70, 70), simplify = FALSE),
    "n = 129, K = 2"      = replicate(2, rnd(129, 129), simplify = FALSE),
    "6 x 9 by 9 x 6"      = list(rnd(6, 9), rnd(9, 6)),
    "5 x 1 by 1 x 5"      = list(rnd(5, 1), rnd(1, 5)),
    "5 x 0 by 0 x 5"      = list(rnd(5, 0), rnd(0, 5)),
    "one 3 x 8 matrix"    = list(rnd(3, 8)),
    "0 x 3 by 3 x 0"      = list(rnd(0, 3), rnd(3, 0)),
    "four 0 x 0"          = rep(list(rnd(0, 0)), 4),
    "same object twice"   = rep(list(rnd(9, 9)), 3),
    "mixed storage"       = list(rnd(6, 6), matrix(sample(-5:5, 36, TRUE), 6),
                                 matrix(runif(36) > 0.5, 6), matrix(as.raw(0:35), 6),
                                 matrix(complex(real = rnorm(36)), 6))
  )
  for (name in names(cases)) {
    S <- relms_compute_cross_terms(cases[[name]])
    expect_identical(S, reference_cross_terms(cases[[name]]), label = name)
    expect_identical(S, t(S), label = name)
  }
})

test_that("tiny shapes, where products need not go through dgemm, agree closely", {
  set.seed(7)
  cases <- list(
    "two 1 x 1"       = list(matrix(3), matrix(-2)),
    "1 x 4 by 4 x 1"  = list(rnd(1, 4), rnd(4, 1)),
    "n = 2, K = 3"    = replicate(3, rnd(2, 2), simplify = FALSE),
    "n = 4, K = 6"    = replicate(6, rnd(4, 4), simplify = FALSE)
  )
  for (name in names(cases)) {
    S <- relms_compute_cross_terms(cases[[name]])
    expect_equal(S, reference_cross_terms(cases[[name]]), tolerance = 1e-14, label = name)
    expect_identical(S, t(S), label = name)
  }
  expect_identical(relms_compute_cross_terms(list(matrix(3), matrix(-2))), matrix(-12))
})

test_that("for symmetric inputs S is the mixed part of the squared sum", {
  set.seed(3)
  Ms <- replicate(4, crossprod(rnd(6, 6)), simplify = FALSE)
  total <- Reduce(`+`, Ms)
  squares <- Reduce(`+`, lapply(Ms, function(M) M %*% M))
  expect_equal(relms_compute_cross_terms(Ms), total %*% total - squares, tolerance = 1e-10)
})

test_that("each pair is added as S + (P + t(P)), in pair order", {
  # With M1 = I, M2 = I/2 and M3 = eps * I (eps = 2^-53) the products are exact and the
  # diagonal gets 1, then eps + eps, then eps. Only the prescribed order gives 1 + 2^-51:
  # adding P and t(P) to S one after the other gives 1, the order (1,2), (2,3), (1,3)
  # gives 1 + 2^-52. n = 2 and n = 5 take different product paths.
  eps <- 2^-53
  expect_false(isTRUE(((1 + eps) + eps) + eps == (1 + (eps + eps)) + eps))
  expect_false(isTRUE((1 + eps) + 2 * eps == (1 + 2 * eps) + eps))
  for (n in c(2, 5)) {
    S <- relms_compute_cross_terms(list(diag(n), diag(n) / 2, eps * diag(n)))
    expect_identical(diag(S), rep(1 + 2^-51, n))
    expect_identical(S[upper.tri(S)], rep(0, n * (n - 1) / 2))
  }
})

test_that("every accepted storage type is computed on as double", {
  A <- matrix(c(2L, -1L, 0L, 3L), 2)
  as_dbl <- function(m) array(as.double(m), dim(m))
  expected <- relms_compute_cross_terms(list(as_dbl(A), diag(2)))
  inputs <- list(integer = A, logical = A != 0, raw = matrix(as.raw(c(2, 1, 0, 3)), 2),
                 complex = A + 0i)
  for (type in names(inputs)) {
    M <- inputs[[type]]
    expect_identical(relms_compute_cross_terms(list(M, diag(2))),
                     relms_compute_cross_terms(list(as_dbl(M), diag(2))), label = type)
  }
  expect_identical(relms_compute_cross_terms(list(A, diag(2))), expected)
  # missing values follow R's coercion
  S <- relms_compute_cross_terms(list(matrix(c(NA, 1L, 1L, 1L), 2), diag(2)))
  expect_true(is.na(S[1, 1]) && is.na(S[1, 2]) && !is.na(S[2, 2]))
})

test_that("the result is a plain double matrix whatever the inputs carry", {
  A <- matrix(1:9, 3, dimnames = list(letters[1:3], LETTERS[1:3]))
  B <- structure(diag(3), class = "myclass", extra = "x")
  S <- relms_compute_cross_terms(list(first = A, second = B))
  expect_identical(attributes(S), list(dim = c(3L, 3L)))
  expect_type(S, "double")
  # column order: element 2 of the vector is row 2, column 1
  expect_identical(as.vector(S)[2], S[2, 1])
  expect_identical(as.vector(S), as.vector(reference_cross_terms(list(A, diag(3)))))
  # 0 x 0
  empty <- relms_compute_cross_terms(list(matrix(0, 0, 2), matrix(0, 2, 0)))
  expect_identical(empty, matrix(numeric(0), 0, 0))
  # one matrix: the r x r zero matrix
  expect_identical(relms_compute_cross_terms(list(matrix(1:6, 2))), matrix(0, 2, 2))
})

test_that("inputs are left untouched", {
  A <- matrix(as.double(1:4), 2)
  B <- matrix(1:4, 2)
  A0 <- A + 0
  B0 <- B + 0L
  relms_compute_cross_terms(list(A, B, A))
  expect_identical(A, A0)
  expect_identical(B, B0)
})

test_that("S is symmetric to the bit where NA meets NaN, on every path", {
  # x at (r, c) of M1 and y at (c, r): P(r, c) and P(c, r) are NaNs of different
  # payloads, and later pairs add NaNs to NaNs. n covers the 4 x 4 and 2 x 2
  # blocks, the diagonal blocks and the entries left over.
  specials <- list(c(NA, NaN), c(NaN, NA), c(NaN, nan_payload(1)), c(NA, -NaN), c(nan_payload(3), NA))
  as_type <- list(double = identity,
                  integer = function(m) { m[] <- as.integer(round(m)); m },
                  logical = function(m) m != 0,
                  complex = function(m) m + 0i)
  asymmetric <- character()
  for (n in c(1, 2, 3, 5, 9)) {
    for (xy in specials) {
      for (type in names(as_type)) {
        for (rc in list(c(1, n), c(n, 1), c(n, n), c(ceiling(n / 2), 1))) {
          M1 <- matrix(seq_len(n * n) / 7, n)
          M1[rc[1], rc[2]] <- xy[1]
          M1[rc[2], rc[1]] <- xy[2]
          M2 <- t(M1)
          M2[rc[1], rc[1]] <- xy[2]
          ms <- list(as_type[[type]](M1), M2, diag(n), M1)
          for (K in 2:4) {
            S <- relms_compute_cross_terms(ms[seq_len(K)])
            if (!identical(bits(S), bits(t(S))))
              asymmetric <- c(asymmetric, sprintf("n = %d, %s, (%d, %d), K = %d", n, type, rc[1], rc[2], K))
          }
        }
      }
    }
  }
  expect_identical(asymmetric, character())
  # and on random inputs that mix NA, NaN and NaNs of other payloads in every storage
  set.seed(8)
  asymmetric <- 0
  for (k in 1:200) {
    n <- sample(1:10, 1)
    ms <- replicate(sample(2:5, 1), {
      m <- matrix(rnorm(n * n), n)
      m[sample(n * n, min(n * n, sample(1:4, 1)))] <- sample(c(NA, NaN, -NaN, nan_payload(5)), 1)
      switch(sample(4, 1), m, m + 0i, { m[] <- as.integer(round(m)); m }, m > 0)
    }, simplify = FALSE)
    S <- suppressWarnings(relms_compute_cross_terms(ms))
    asymmetric <- asymmetric + !identical(bits(S), bits(t(S)))
  }
  expect_identical(asymmetric, 0)
})

test_that("elements are converted to double as R converts them, ALTREP ones in place", {
  I3 <- diag(3)
  as_dbl <- function(m) array(suppressWarnings(as.double(m)), dim(m))
  cases <- list(
    complex = matrix(complex(real = c(NaN, NA, 1, 1, Inf, -0, 2, 3, NA),
                             imaginary = c(0, 0, NaN, NA, NaN, 0, 0, 0, 1)), 3),
    integer = matrix(c(NA, -2147483647L, 2147483647L, 0L, 1L, NA, 3L, 4L, 5L), 3),
    logical = matrix(c(NA, TRUE, FALSE), 3, 3),
    raw = matrix(as.raw(c(0, 1, 255, 7, 8, 9, 10, 11, 12)), 3)
  )
  for (type in names(cases)) {
    M <- cases[[type]]
    expect_identical(bits(relms_compute_cross_terms(list(M, I3, M))),
                     bits(relms_compute_cross_terms(list(as_dbl(M), I3, as_dbl(M)))), label = type)
  }
  # compact sequences with dim stay ALTREP wrappers without a data pointer
  int_seq <- 1:81
  dim(int_seq) <- c(9L, 9L)
  dbl_seq <- as.double(1:81)
  dim(dbl_seq) <- c(9L, 9L)
  plain <- matrix(as.double(1:81), 9)
  expected <- relms_compute_cross_terms(list(plain, plain, diag(9)))
  expect_identical(relms_compute_cross_terms(list(int_seq, dbl_seq, diag(9))), expected)
  expect_identical(relms_compute_cross_terms(list(dbl_seq, int_seq, diag(9))), expected)
})
