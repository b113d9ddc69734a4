test_that("elements that share only their column pointers, or another one's whole pattern, keep their own rows", {
  skip_if(under_valgrind(), "R code on large inputs")
  # 20,000 individuals, split into chunks; b1 and b2 store as many entries in each
  # column, in other rows
  sym <- function(i, j, x, n) Matrix::sparseMatrix(i = i, j = j, x = x, dims = c(n, n), symmetric = TRUE)
  b1 <- sym(c(1:4, 1), c(1:4, 3), c(1, 1, 1, 1, 0.5), 4)
  b2 <- sym(c(1:4, 2), c(1:4, 3), c(1, 1, 1, 1, 0.5), 4)
  tile <- function(b, times) as(Matrix::kronecker(Matrix::Diagonal(times), b), "CsparseMatrix")
  A <- tile(sym(c(1, 2, 1), c(1, 2, 2), c(1, 1, 0.5), 2), 10000)
  D <- as(as(Matrix::Diagonal(20000), "CsparseMatrix"), "symmetricMatrix")
  cases <- list(
    # the first four individuals' S, worked out by hand
    list("same column pointers, other rows", list(tile(b1, 5000), tile(b2, 5000)),
         matrix(c(2, .25, 1, 0, .25, 2, 1, 0, 1, 1, 2, 0, 0, 0, 0, 2), 4)),
    # element 3 shares element 1's pattern, not its neighbour D's
    list("a shared pattern two places back", list(A, D, 2 * A), matrix(c(11, 7, 7, 11), 2)),
    # two pairs that share their patterns, side by side, with values of their own
    list("shared patterns side by side", list(A, 3 * A, D, 0.5 * D), matrix(c(20.5, 12, 12, 20.5), 2)))
  for (case in cases) {
    ms <- case[[2]]
    expect_gt(length(z$chunking(z$operands(ms, NULL, NULL))$ends), 1L)
    E <- matrix_reference(ms)
    k <- nrow(case[[3]])
    for (method in each_method) {
      S <- relms_compute_cross_terms(ms, method)
      expect_identical(unname(as.matrix(S[1:k, 1:k])), case[[3]], label = paste(case[[1]], method))
      expect_identical(differing(S, E), 0L, label = paste(case[[1]], method))
    }
  }
})

test_that("the chunks ask for a minor collection where the process grows, and only there", {
  # a session whose heap has grown collects rarely, and without these every chunk's
  # temporaries would be fresh pages; a collection changes nothing of S
  z <- asNamespace("zentam")
  block <- Matrix::Matrix(c(2, 1, 0, 1, 2, 1, 0, 1, 2), 3, 3)
  A <- as(Matrix::forceSymmetric(Matrix::kronecker(Matrix::Diagonal(7000), block)), "CsparseMatrix")
  ms <- list(A, 2 * A, A * A)
  expected <- lapply(each_method, function(method) relms_compute_cross_terms(ms, method))
  asked <- 0
  size <- 0
  growth <- 0
  real <- list(z$minor_collection, z$resident_bytes)
  assignInNamespace("minor_collection", function() asked <<- asked + 1, "zentam")
  assignInNamespace("resident_bytes", function() size <<- size + growth, "zentam")
  tryCatch({
    for (case in list(list(growth = 1e9, more = TRUE), list(growth = 0, more = FALSE), list(growth = -1e9, more = FALSE))) {
      growth <- case$growth
      for (k in 1:2) {
        before <- asked
        S <- relms_compute_cross_terms(ms, each_method[k])
        expect_identical(asked > before, case$more, label = sprintf("growth %g, method %d", growth, k))
        expect_identical(S, expected[[k]])
      }
    }
  }, finally = {
    assignInNamespace("minor_collection", real[[1]], "zentam")
    assignInNamespace("resident_bytes", real[[2]], "zentam")
  })
})

test_that("a sparse result that cannot be had is std::bad_alloc", {
  out <- with_memory_limit(200 * 2^20, {
    n <- 10000L  # 1e8 nonzeros in the product of a full column and a full row
    u <- Matrix::sparseMatrix(i = seq_len(n), j = rep(1L, n), x = 1, dims = c(n, 1L))
    tryCatch(relms_compute_cross_terms(list(u, Matrix::t(u))), error = function(e)
      list(class = class(e), message = conditionMessage(e), fields = names(unclass(e))))
  })
  expect_identical(out$class, cpp_classes("std::bad_alloc"))
  expect_identical(out$message, "std::bad_alloc")
  expect_identical(out$fields, c("message", "call", "cppstack"))
})

test_that("the sparse way's suffix sums, chunks and dense elements give the routine's S", {
  # integer values: every order of the sums is exact, so any wrong term shows
  set.seed(21)
  int_sparse <- function(n, d) Matrix::rsparsematrix(n, n, d, rand.x = function(k) sample(c(-3:-1, 1:3), k, TRUE))
  # 1% nonzero: sparse elements, well below the share at which they are held dense
  general <- replicate(5, int_sparse(200, 0.01), simplify = FALSE)
  # families as separate diagonal blocks, long enough to be split into chunks
  # (40,010 columns), interleaved too: the chunks then follow the families
  n <- 4 * z$chunk_columns + 10
  blocks <- lapply(1:4, function(k) Matrix::kronecker(Matrix::Diagonal(n / 10, k), Matrix::Matrix(c(2, 1, 0, 1), 2, 2) %x% Matrix::Matrix(1, 5, 5)))
  blocks <- lapply(blocks, function(b) as(b, "CsparseMatrix"))
  shuffle <- sample(n)
  g <- crossprod(matrix(sample(-2:2, 200 * 200, TRUE), 200))
  cases <- list(
    "general, K = 5" = general,
    "general, K = 3" = general[1:3],
    "dense G first, K = 4" = c(list(g), general[1:3]),
    "dense G last, K = 3" = c(general[1:2], list(Matrix::Matrix(g))),
    # not symmetric: a product formed transposed must be the transpose of the same product
    "dense, not symmetric, first, K = 3" = c(list(matrix(sample(-2:2, 200 * 200, TRUE), 200)), general[1:2]))
  held_dense <- list(integer(), integer(), 1L, 3L, 1L)  # G alone: the kernels meet both ways round
  for (k in seq_along(cases)) {
    expect_identical(relms_cross_terms_plan(cases[[k]], products = "sparse")$dense_elements, held_dense[[k]])
  }
  for (name in names(cases)) {
    ms <- cases[[name]]
    for (method in each_method) {
      expected <- relms_compute_cross_terms(lapply(ms, as_plain))
      S <- relms_compute_cross_terms(ms, method, products = "sparse")
      expect_identical(unname(as.matrix(S)), expected, label = paste(name, method))
    }
  }
  skip_if(under_valgrind(), "R code on large inputs")
  # chunked against one product over the whole matrices (exact values again), for
  # general elements and for symmetric ones stored as either triangle
  symmetric <- function(uplo) lapply(blocks, function(b) as(Matrix::forceSymmetric(b + Matrix::t(b), uplo), "CsparseMatrix"))
  kinds <- list(general = blocks, upper = symmetric("U"), lower = symmetric("L"))
  for (kind in names(kinds)) for (order in list(seq_len(n), shuffle)) {
    ms <- lapply(kinds[[kind]], function(b) b[order, order])
    for (method in each_method) {
      ops <- z$operands(ms, NULL, NULL)
      expect_gt(length(z$chunking(ops)$ends), 1L)
      S <- relms_compute_cross_terms(ms, method)
      g <- lapply(ms, as, "generalMatrix")
      whole <- z$chunk_cross_terms(g, lapply(g, Matrix::t), method, Inf, z$index_limit)
      expect_identical(as(S, "generalMatrix"), as(whole, "generalMatrix"), label = paste(kind, method))
    }
  }
  # symmetric family elements that store different positions, as A, D, A*A and A*D
  # do: the chunks' suffix sums on the triangles meet the same positions, positions
  # within others and positions that do not nest; against Matrix's own sums and
  # products
  family <- list(full = matrix(1, 10, 10), diagonal = diag(10), halves = diag(2) %x% matrix(1, 5, 5),
                 across = matrix(c(0, 1, 1, 0), 2) %x% matrix(1, 5, 5))
  element <- function(p, k) {
    b <- Matrix::kronecker(Matrix::Diagonal(n / 10), Matrix::Matrix(p * k, sparse = TRUE))
    as(Matrix::forceSymmetric(b, "U"), "CsparseMatrix")
  }
  ms <- list(element(family$full, 1), element(family$diagonal, 2), element(family$halves, 3),
             element(family$across, 1), element(family$across, 2))
  g <- lapply(ms, as, "generalMatrix")
  R <- g[[5L]]
  H <- g[[4L]] %*% R
  for (i in 3:1) {
    R <- R + g[[i + 1L]]
    H <- H + g[[i]] %*% R
  }
  S <- relms_compute_cross_terms(ms, "suffix")
  expect_gt(length(z$chunking(z$operands(ms, NULL, NULL))$ends), 1L)
  expect_identical(Matrix::nnzero(as(S, "generalMatrix") - (H + Matrix::t(H))), 0L)
})
