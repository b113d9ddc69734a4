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

test_that("chunks end where no entry joins the columns on either side", {
  # against every entry's span, for general elements and triangles of either kind,
  # with empty columns, entries only above or only below the diagonal, and several
  # elements at once
  brute <- function(xs, n) {
    spans <- do.call(rbind, lapply(xs, function(x) {
      t <- Matrix::summary(as(x, "generalMatrix"))
      cbind(pmin(t$i, t$j), pmax(t$i, t$j))
    }))
    which(vapply(seq_len(n), function(c) !any(spans[, 1] <= c & spans[, 2] > c), NA))
  }
  at <- function(n, i, j, kind = "general") {
    x <- Matrix::sparseMatrix(i = i, j = j, x = 1, dims = c(n, n))
    if (kind == "general") as(x, "generalMatrix") else as(Matrix::forceSymmetric(x, kind), "CsparseMatrix")
  }
  cases <- list(
    list(at(6, 1:6, 1:6)),
    list(at(6, c(1, 3, 6), c(2, 1, 4))),                      # below the diagonal only, reaching far
    list(at(6, c(2, 1), c(4, 6))),                            # above only, columns 1, 2, 3, 5 empty
    list(at(7, c(1, 2, 5), c(3, 2, 7), "U")),
    list(at(7, c(3, 2, 7), c(1, 2, 5), "L")),
    list(at(8, c(1, 4), c(2, 5), "U"), at(8, c(7, 3), c(6, 2)), at(8, 6, 8, "U")),
    list(at(6, 1, 4, "U"), at(6, 1:6, 1:6)),                  # the first element reaches farther up
    list(at(6, c(1, 2), c(3, 2), "U"), at(6, 2, 1)),          # columns empty to the end
    list(at(5, integer(), integer())))
  for (k in seq_along(cases)) {
    expect_identical(z$block_ends(cases[[k]], nrow(cases[[k]][[1L]])), brute(cases[[k]], nrow(cases[[k]][[1L]])), label = k)
  }
})
