z <- asNamespace("zentam")

# S of a list of Matrix objects by Matrix's own products and sums, pair by pair,
# as a general sparse matrix; compared to the package's S by a summary, never
# printed whole (these are 20,000 x 20,000).
matrix_reference <- function(ms) {
  g <- lapply(ms, function(m) as(as(m, "CsparseMatrix"), "generalMatrix"))
  S <- NULL
  for (i in seq_len(length(g) - 1L)) for (j in (i + 1L):length(g)) {
    P <- g[[i]] %*% g[[j]]
    S <- if (is.null(S)) P + Matrix::t(P) else S + P + Matrix::t(P)
  }
  S
}
choose_way <- function(ms, method, products) z$choose_products(z$operands(ms, NULL, NULL), method, products, NULL)
differing <- function(S, E) Matrix::nnzero(as(S, "generalMatrix") - E)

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
    for (method in c("pairwise", "suffix")) {
      S <- relms_compute_cross_terms(ms, method)
      expect_identical(unname(as.matrix(S[1:k, 1:k])), case[[3]], label = paste(case[[1]], method))
      expect_identical(differing(S, E), 0L, label = paste(case[[1]], method))
    }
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
  for (case in cases) for (products in c("auto", "sparse", "dense")) for (method in c("pairwise", "suffix")) {
    label <- paste(case[[1]], products, method)
    plan <- capture(relms_cross_terms_plan(case[[2]], method, products = products))$value
    call <- capture(relms_compute_cross_terms(case[[2]], method, products = products))$value
    if (inherits(call, "error")) {
      expect_identical(class(plan), class(call), label = label)
      expect_identical(conditionMessage(plan), conditionMessage(call), label = label)
      next
    }
    expect_false(inherits(plan, "error"), label = label)
    way <- choose_way(case[[2]], method, products)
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
  for (case in cases) for (method in c("pairwise", "suffix")) {
    plan <- relms_cross_terms_plan(case[[2]], method, products = "sparse")
    expect_identical(plan$dense_elements, case[[3]], label = paste(case[[1]], method))
  }
})

# H of the sparse way with its first element held dense, term by term as Matrix
# forms each product, in the order the way adds them: the pairs in pair order, or
# the suffix terms from the last to the first, the elements taken in `order`.
mixed_reference <- function(ms, method, order = seq_along(ms)) {
  M <- c(list(as.matrix(ms[[1]])), lapply(ms[-1], as, "generalMatrix"))[order]
  K <- length(M)
  H <- 0
  if (method == "pairwise") {
    for (i in 1:(K - 1)) for (j in (i + 1):K) H <- H + as.matrix(M[[i]] %*% M[[j]])
    return(H)
  }
  R <- M[[K]]
  for (i in (K - 1):1) {
    if (i < K - 1) R <- R + M[[i + 1]]
    H <- H + as.matrix(M[[i]] %*% R)
  }
  H
}

test_that("terms formed transposed are the transposes of the same products, to the bit", {
  # non-integer values round differently in any other order of the sums; a dense
  # G on the left of sparse elements is formed transposed: by transposes where
  # either side may not be symmetric, as the product in the other order where both
  # are (a dsyMatrix G, symmetric sparse elements), or each term as its sides
  # allow. The sparse ones are filled below the share at which one is held dense,
  # with a few entries a column, so that their sums have an order.
  set.seed(3)
  n <- 1000
  fill <- min(0.03, z$dense_share() / 2)
  X <- matrix(runif(n * 40), n)
  general <- function() Matrix::rsparsematrix(n, n, fill)
  symmetric <- function() Matrix::rsparsematrix(n, n, fill, symmetric = TRUE)
  cases <- list(
    general = list(matrix(runif(n * n), n), general(), general()),
    symmetric = list(Matrix::Matrix(tcrossprod(X)), symmetric(), symmetric()),
    # terms formed both ways in one H, and a suffix sum of a stored triangle and
    # a general matrix
    both = list(Matrix::Matrix(tcrossprod(X)), symmetric(), general()),
    # stored lower triangles
    lower = list(Matrix::Matrix(tcrossprod(X)), Matrix::t(symmetric()), Matrix::t(symmetric())),
    # a G that is not symmetric before three general ones: every pair of G is
    # formed transposed
    "general, K = 4" = list(matrix(runif(n * n), n), general(), general(), general()))
  for (name in names(cases)) for (method in c("pairwise", "suffix")) {
    ms <- cases[[name]]
    ops <- z$operands(ms, NULL, NULL)
    expect_identical(which(z$held_dense(ops, method)), 1L, label = paste(name, method))
    H <- mixed_reference(ms, method, relms_cross_terms_plan(ms, method, products = "sparse")$order)
    S <- relms_compute_cross_terms(ms, method, products = "sparse")
    # identical() itself: testthat's diff of 8 MB of bits takes minutes
    expect_true(identical(bits(unname(as.matrix(S))), bits(unname(H + t(H)))), label = paste(name, method))
  }
})

test_that("stored triangles multiply dense matrices with the expanded matrices' bits", {
  # filled enough that the triangles multiply the dense G as they are stored; a
  # lower one must be turned into an upper one first, and a suffix sum of a
  # triangle and a general matrix must expand the triangle
  set.seed(4)
  n <- 300
  fill <- 0.08
  G <- Matrix::Matrix(crossprod(matrix(runif(n * 20), 20)))
  tri <- function() Matrix::rsparsematrix(n, n, fill, symmetric = TRUE)
  cases <- list(upper = list(G, tri(), tri()),
                lower = list(G, Matrix::t(tri()), Matrix::t(tri())),
                "with a general one" = list(G, tri(), Matrix::rsparsematrix(n, n, fill)))
  for (name in names(cases)) for (method in c("pairwise", "suffix")) {
    ms <- cases[[name]]
    ops <- z$operands(ms, NULL, NULL)
    expect_gte(min(vapply(ms[-1], function(m) length(m@x), 0)), z$stored_per_column * n)
    H <- mixed_reference(ms, method, z$suffix_order(ops, method))
    S <- z$mixed_cross_terms(ops, method, c(TRUE, FALSE, FALSE))
    expect_true(identical(bits(unname(S + t(S))), bits(unname(H + t(H)))), label = paste(name, method))
  }
})

test_that("a wrong block, chunk or panel is an error before anything reaches Matrix", {
  # two families of two: a block cut through a family reaches outside itself
  x <- as(Matrix::kronecker(Matrix::Diagonal(2), Matrix::Matrix(1, 2, 2)), "CsparseMatrix")
  expect_identical(as.matrix(z$diagonal_block(x, 2L, 4L)), matrix(1, 2, 2))
  expect_error(z$diagonal_block(x, 1L, 3L), class = "zentam::internal_error")
  s <- z$symmetrised(z$diagonal_block(x, 0L, 2L))
  expect_error(z$diagonal_join(list(list(p = s@p[-1L], i = s@i, x = s@x)), 4L), class = "zentam::internal_error")
  panels <- list(
    list("every column once", 1L, 10L, TRUE),
    list("two panels", c(1L, 5L), c(4L, 10L), TRUE),
    list("a start one column early", c(1L, 4L), c(4L, 10L), FALSE),
    list("a column skipped", c(1L, 6L), c(4L, 10L), FALSE),
    list("short of the last column", c(1L, 5L), c(4L, 9L), FALSE))
  for (p in panels) {
    if (p[[4]]) {
      expect_silent(z$check_panels(p[[2]], p[[3]], 10L))
    } else {
      expect_error(z$check_panels(p[[2]], p[[3]], 10L), class = "zentam::internal_error", label = p[[1]])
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
  expected <- lapply(c("pairwise", "suffix"), function(method) relms_compute_cross_terms(ms, method))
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
        S <- relms_compute_cross_terms(ms, c("pairwise", "suffix")[k])
        expect_identical(asked > before, case$more, label = sprintf("growth %g, method %d", growth, k))
        expect_identical(S, expected[[k]])
      }
    }
  }, finally = {
    assignInNamespace("minor_collection", real[[1]], "zentam")
    assignInNamespace("resident_bytes", real[[2]], "zentam")
  })
})
