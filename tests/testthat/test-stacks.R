test_that("a product past Matrix's index fails at once, without a crash", {
  # 2.5e9 and 4.9e9 entries: Matrix 1.5 reports the first and crashes on the second
  for (n in c(50000L, 70000L)) {
    u <- Matrix::sparseMatrix(i = seq_len(n), j = rep(1L, n), x = 1, dims = c(n, 1L))
    for (method in each_method) {
      err <- capture(relms_compute_cross_terms(list(u, Matrix::t(u)), method))$value
      expect_identical(class(err), cpp_classes("std::logic_error"), label = paste(n, method))
      expect_identical(conditionMessage(err), too_large)
    }
  }
})

test_that("stacks split into batches and products into panels give the same S", {
  # integer values: every grouping of the sums is exact
  set.seed(5)
  # 1% nonzero: stacked sparse products (no element held dense)
  ms <- replicate(5, Matrix::rsparsematrix(200, 200, 0.01, rand.x = function(k) sample(-3:3, k, TRUE)), simplify = FALSE)
  expected <- relms_compute_cross_terms(lapply(ms, as_plain))
  for (method in each_method) {
    ops <- z$operands(ms, NULL, NULL)
    expect_false(any(z$stacking(ops, method)$dense))
    whole <- sparse_way(ms, method)
    expect_identical(unname(as.matrix(whole)), expected, label = method)
    small <- sparse_way(ms, method, budget = 1000, limit = 300)
    expect_identical(small, whole, label = method)
  }
  # values that are not integers, one term a batch: H is the terms' products added
  # in the method's order, each as it stands (not transposed), to the bit
  general <- replicate(4, Matrix::rsparsematrix(200, 200, 0.02), simplify = FALSE)
  g <- lapply(general, as, "generalMatrix")
  terms <- list(
    pairwise = Map(function(i, j) list(g[[i]], g[[j]]), c(1, 1, 1, 2, 2, 3), c(2, 3, 4, 3, 4, 4)),
    suffix = list(list(g[[1]], g[[2]] + (g[[3]] + g[[4]])), list(g[[2]], g[[3]] + g[[4]]), list(g[[3]], g[[4]])))
  for (method in names(terms)) {
    H <- Reduce(`+`, lapply(terms[[method]], function(p) as.matrix(p[[1]] %*% p[[2]])))
    S <- sparse_way(general, method, budget = 1)
    expect_true(identical(bits(as.matrix(S)), bits(H + t(H))), label = method)
  }
})

test_that("H + t(H) is exact for positive, tiny, cancelling and huge entries", {
  # against the sums formed entry by entry; every H is 4 x 4 with entries above,
  # below and on the diagonal, some without a mirror entry
  h <- function(x) Matrix::sparseMatrix(i = c(1, 2, 1, 3, 4, 4), j = c(1, 1, 2, 3, 2, 3), x = x, dims = c(4, 4))
  tiny <- 2^-1074
  cases <- list(
    "positive" = h(c(1.5, 2, 3, 0.25, 1e-300, 7)),
    "positive, a subnormal without its mirror" = h(c(1, 2, 3, 4, tiny, 5)),
    "positive, subnormal sums" = h(c(tiny, tiny, 3 * tiny, 1, 1, 2)),
    "cancelling" = h(c(1, 2, -2, 4, 5, -6)),
    "huge" = h(c(1e308, 1.5e308, 1.7e308, -1e308, 1e308, 1e308)))
  for (name in names(cases)) {
    H <- as.matrix(cases[[name]])
    expected <- H + t(H)
    S <- z$symmetrised(cases[[name]])
    expect_s4_class(S, "dsCMatrix")
    expect_identical(as.matrix(S), expected, ignore_attr = TRUE, label = name)
    expect_true(all(S@x != 0), label = name)
  }
})
