test_that("the plan says what the call does, for every `products`", {
  D <- Matrix::Diagonal(2000)
  nan <- Matrix::sparseMatrix(i = 1, j = 2, x = NaN, dims = c(6, 6))
  u <- Matrix::sparseMatrix(i = 1:50000, j = rep(1L, 50000), x = 1, dims = c(50000L, 1L))
  cases <- list(
    list("diagonals", list(D, Matrix::Diagonal(2000, 2))),
    list("a NaN", list(Matrix::Diagonal(6), nan, Matrix::Diagonal(6))),
    list("past dense rows", list(Matrix::Diagonal(70000), Matrix::Diagonal(70000, 2))),
    # u t(u) has more entries than Matrix can index: the call fails before its products
    list("a product past Matrix's index", list(u, Matrix::t(u))))
  for (case in cases) for (products in c("auto", "sparse", "dense")) for (method in each_method) {
    label <- paste(case[[1]], products, method)
    plan <- capture(relms_cross_terms_plan(case[[2]], method, products = products))$value
    call <- capture(relms_compute_cross_terms(case[[2]], method, products = products))$value
    if (inherits(call, "error")) {
      expect_identical(class(plan), class(call), label = label)
      expect_identical(conditionMessage(plan), conditionMessage(call), label = label)
      next
    }
    expect_false(inherits(plan, "error"), label = label)
    way <- way_of(case[[2]], method, products)
    expect_identical(plan$products, way, label = label)
    if (products != "auto") expect_identical(way, products, label = label)
  }
  # the plan takes its arguments as the call does
  for (f in list(relms_compute_cross_terms, relms_cross_terms_plan)) {
    expect_error(f(list(D, D), product = "dense"), class = "zentam::invalid_argument")
    expect_error(f(D), class = "Rcpp::not_a_matrix")
    expect_error(f(list(D, D), align = NA), class = "zentam::invalid_argument")
    expect_s3_class(capture(f(list()))$value, "zentam::empty_list")
  }
})

test_that("the choice is the cheaper estimate, and the plan shows both", {
  skip_if(under_valgrind(), "R code on large inputs")
  set.seed(12)
  random <- function(n, d) replicate(4, Matrix::rsparsematrix(n, n, d, symmetric = TRUE), simplify = FALSE)
  filled <- function(n, d) Matrix::forceSymmetric(Matrix::rsparsematrix(n, n, d))
  G <- crossprod(matrix(rnorm(300 * 40), 40))
  # random mixes, where the sparse way holds none, some or all elements dense
  mix <- function() {
    n <- sample(c(60, 150), 1L)
    lapply(seq_len(sample(2:5, 1L)), function(k) switch(sample(4L, 1L),
      crossprod(matrix(rnorm(n * 20), 20)),
      filled(n, sample(c(0.05, 0.2, 0.5, 0.9), 1L)),
      Matrix::rsparsematrix(n, n, sample(c(0.01, 0.1, 0.4), 1L)),
      Matrix::rsparsematrix(n, n, 0.02, symmetric = TRUE)))
  }
  cases <- c(list(random(1500, 0.001), random(300, 0.1), random(300, 0.5), list(G, filled(300, 0.9), filled(300, 0.2))),
             replicate(20, mix(), simplify = FALSE))
  for (k in seq_along(cases)) for (method in each_method) {
    plan <- relms_cross_terms_plan(cases[[k]], method)
    by_estimates <- if (length(plan$dense_elements) == plan$K || plan$seconds[["dense"]] <= plan$seconds[["sparse"]]) "dense" else "sparse"
    expect_identical(plan$products, by_estimates, label = paste(k, method))
    expect_identical(way_of(cases[[k]], method), plan$products, label = paste(k, method))
  }
})

test_that("a pinned way that cannot be had fails at once, and the plan shows the way", {
  big <- list(Matrix::Diagonal(70000), Matrix::Diagonal(70000, 2))
  err <- capture(relms_compute_cross_terms(big, products = "dense"))$value
  expect_identical(class(err), cpp_classes("std::logic_error"))
  # n = 50,000: dense copies of 20 GB each, over half of any machine this runs on
  fits_not <- list(Matrix::Diagonal(50000), Matrix::Diagonal(50000, 2), Matrix::Diagonal(50000, 3))
  if (z$total_memory() < 60e9) {
    seconds <- system.time(err <- capture(relms_compute_cross_terms(fits_not, products = "dense"))$value)[["elapsed"]]
    expect_s3_class(err, "zentam::dense_infeasible")
    expect_match(conditionMessage(err), "^products = \"dense\" cannot be had: dense copies need [0-9.]+ GB, over half of this machine's [0-9.]+ GB of memory")
    expect_lt(seconds, 10)
  }
  # two elements: one product either way, and the memory of one
  two <- fits_not[1:2]
  expect_identical(relms_cross_terms_plan(two, "suffix")$bytes[["dense"]], relms_cross_terms_plan(two, "pairwise")$bytes[["dense"]])
  plan <- relms_cross_terms_plan(fits_not)
  expect_identical(plan$products, "sparse")
  expect_output(print(plan), "products: sparse")
  D <- Matrix::Diagonal(200)
  G <- crossprod(matrix(rnorm(200 * 200), 200))
  mixed <- relms_cross_terms_plan(list(G, D, D), "suffix")
  expect_identical(mixed$dense_elements, 1L)
  expect_identical(relms_cross_terms_plan(list(G, G))$path, "routine")
})
