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
  for (name in names(cases)) for (method in each_method) {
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
  for (name in names(cases)) for (method in each_method) {
    ms <- cases[[name]]
    ops <- z$operands(ms, NULL, NULL)
    expect_gte(min(vapply(ms[-1], function(m) length(m@x), 0)), z$stored_per_column * n)
    H <- mixed_reference(ms, method, z$suffix_order(ops, method))
    S <- z$mixed_cross_terms(ops, method, c(TRUE, FALSE, FALSE))
    expect_true(identical(bits(unname(S + t(S))), bits(unname(H + t(H)))), label = paste(name, method))
  }
})
