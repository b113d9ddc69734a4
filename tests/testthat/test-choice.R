test_that("elements are held dense only where the products they enter cost less", {
  local_blas_flops()
  set.seed(1)
  n <- 300
  D <- Matrix::Diagonal(n)
  half <- function() Matrix::rsparsematrix(n, n, 0.4)
  G <- crossprod(matrix(rnorm(n * n), n)) / n
  cases <- list(
    # products with diagonals cost next to nothing sparse
    list("10% filled among diagonals", list(Matrix::rsparsematrix(n, n, 0.1), D, D), integer()),
    # two 40%-filled: their sparse product has 40 times the BLAS's multiplies' cost
    list("two 40% filled", list(half(), half()), 1:2),
    list("a dense G among diagonals", list(G, D, D), 1L),
    list("a dense G and 40% filled", list(G, half(), D), 1:2))
  for (case in cases) for (method in each_method) {
    plan <- relms_cross_terms_plan(case[[2]], method, products = "sparse")
    expect_identical(plan$dense_elements, case[[3]], label = paste(case[[1]], method))
  }
})

test_that("the way is a function of the input: clearly sparse, clearly dense, mixed", {
  skip_if(under_valgrind(), "R code on large inputs")
  local_blas_flops()
  set.seed(4)
  dense <- replicate(3, Matrix::Matrix(rnorm(200 * 200), 200, 200), simplify = FALSE)
  # a dense genomic matrix among family blocks: its products with them cost n x
  # nonzeros sparse, n^3 dense
  family <- function(n) {
    block <- Matrix::kronecker(Matrix::Diagonal(n / 10), Matrix::Matrix(0.5, 10, 10))
    list(crossprod(matrix(rnorm(n * n), n)) / n, block, Matrix::Diagonal(n), block)
  }
  mixed <- family(2000)
  cases <- list(
    list("diagonals", replicate(3, Matrix::Diagonal(2000), simplify = FALSE), "sparse"),
    list("dense", dense, "dense"),
    list("a dense genomic matrix among family blocks", mixed, "sparse"))
  for (case in cases) {
    for (method in each_method) {
      expect_identical(way_of(case[[2]], method), case[[3]], label = paste(case[[1]], method))
    }
  }
  # pinned: the way asked for
  expect_identical(way_of(dense, products = "sparse"), "sparse")
  expect_identical(way_of(cases[[1]][[2]], products = "dense"), "dense")
  # the same bits in a new session, whatever the machine is doing
  mixed <- family(300)
  files <- c(tempfile(fileext = ".rds"), tempfile(fileext = ".rds"), tempfile(fileext = ".R"))
  on.exit(unlink(files))
  saveRDS(mixed, files[1])
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               sprintf("invisible(list2env(%s, asNamespace('zentam')$machine))", deparse1(pinned_machine)),
               sprintf("saveRDS(zentam::relms_compute_cross_terms(readRDS('%s')), '%s')", files[1], files[2])), files[3])
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", files[3]))
  expect_identical(bits(readRDS(files[2])@x), bits(relms_compute_cross_terms(mixed)@x))
})

test_that("NA, NaN and Inf give the routine's values on dense copies, whichever way is asked", {
  D <- Matrix::Diagonal(6)
  spike <- function(v) Matrix::sparseMatrix(i = 2, j = 3, x = v, dims = c(6, 6))
  cases <- list(
    "Inf" = list(D, spike(Inf), D),
    "-Inf" = list(spike(-Inf), D, D, D),
    "NA" = list(D, spike(NA), D),
    "NaN" = list(D, spike(NaN), spike(NA), D),
    "NA in a plain element" = list(D, matrix(c(NA, rep(1, 35)), 6), Matrix::Diagonal(6, 2)),
    "-Inf in a plain element" = list(matrix(c(rep(1, 20), -Inf, rep(1, 15)), 6), D, D),
    "NaN in a dense Matrix element" = list(D, D, Matrix::Matrix(c(rep(2, 35), NaN), 6, 6)))
  for (name in names(cases)) {
    ms <- cases[[name]]
    for (method in each_method) {
      expected <- relms_compute_cross_terms(lapply(ms, as_plain), method)
      for (products in c("auto", "dense")) {
        S <- relms_compute_cross_terms(ms, method, products = products)
        expect_identical(bits(as.matrix(S)), bits(expected), label = paste(name, method, products))
      }
      err <- capture(relms_compute_cross_terms(ms, method, products = "sparse"))$value
      expect_s3_class(err, "zentam::non_finite")
    }
  }
  # the search itself, on values where the largest or the smallest alone is finite
  values <- list(list(c(1, -Inf), TRUE), list(c(Inf, 1), TRUE), list(c(-Inf, Inf), TRUE), list(c(2, NA, -1), TRUE),
                 list(c(NaN, 0), TRUE), list(c(-1e308, 1e308), FALSE), list(numeric(), FALSE))
  for (v in values) expect_identical(z$has_non_finite(v[[1]]), v[[2]], label = deparse1(v[[1]]))
  # an element that stores nothing holds none of them, and says nothing
  E <- Matrix::sparseMatrix(i = integer(), j = integer(), x = numeric(), dims = c(6, 6))
  expect_warning(S <- relms_compute_cross_terms(list(D, E, D), products = "sparse"), NA)
  expect_identical(bits(as.matrix(S)), bits(relms_compute_cross_terms(lapply(list(D, E, D), as_plain))))
  # the element is named, by position and by its name in the list
  err <- capture(relms_compute_cross_terms(list(A = D, B = spike(NA)), products = "sparse"))$value
  expect_match(conditionMessage(err), "^element 2 \\(B\\) stores NA, NaN or Inf values: sparse products would drop them")
  # past the rows of dense matrices: an error, never a different S
  big <- list(Matrix::Diagonal(70000), Matrix::sparseMatrix(i = 1, j = 1, x = NaN, dims = c(70000, 70000)))
  err <- capture(relms_compute_cross_terms(big))$value
  expect_s3_class(err, "zentam::non_finite")
  expect_match(conditionMessage(err), "element 2 stores NA, NaN or Inf values: only dense copies keep them, and n = 70000 is over")
})

test_that("the entries of H are estimated from the joint pattern where products overlap", {
  # banded matrices, one block: their products meet the same rows again and
  # again, and H has about 21 entries a column where the multiply-adds at random
  # would write nearly one entry each
  n <- 3000
  band <- function(k) as(Matrix::bandSparse(n, k = 0:5, diagonals = lapply(0:5, function(d) rep(k / (d + 1), n - d)), symmetric = TRUE), "CsparseMatrix")
  ms <- lapply(1:4, band)
  g <- lapply(ms, as, "generalMatrix")
  H <- Reduce(`+`, lapply(list(c(1, 2), c(1, 3), c(1, 4), c(2, 3), c(2, 4), c(3, 4)), function(p) g[[p[1]]] %*% g[[p[2]]]))
  work <- z$stacking(z$operands(ms, NULL, NULL), "pairwise")$work
  expect_gt(work[["multiply"]], 5 * Matrix::nnzero(H))
  expect_gte(work[["output"]], 0.95 * Matrix::nnzero(H))
  expect_lte(work[["output"]], 1.05 * Matrix::nnzero(H))
  # too few individuals to sample: the random spread
  small <- lapply(ms, function(m) m[1:1000, 1:1000])
  ops <- z$operands(small, NULL, NULL)
  expect_identical(z$sampled_output(ops, 1:4, 1e6), Inf)
})

test_that("an element may be held dense by its exact nonzeros, not their bound", {
  share <- z$dense_share()
  n <- max(4L, min(50L, floor(2 / share)))
  stored <- ceiling(share * n * n / 2)  # a diagonal of these: twice them reach the share, they alone do not
  diagonal <- as(Matrix::forceSymmetric(Matrix::sparseMatrix(i = seq_len(stored), j = seq_len(stored), x = 1, dims = c(n, n))), "CsparseMatrix")
  full <- Matrix::Matrix(1, n, n, sparse = TRUE)
  ops <- z$operands(list(diagonal, full), NULL, NULL)
  expect_true(z$nonzeros_of(ops, exact = FALSE)[1L] >= share * n * n)
  expect_identical(z$dense_candidates(ops, z$stored_dense(ops)), 2L)
})
