z <- asNamespace("zentam")

# S of the sparse way on `ms`, as the plan of a call pinned to it says.
sparse_way <- function(ms, method, ...) {
  ops <- z$read_operands(ms, NULL, NULL)
  z$sparse_cross_terms(ops, z$plan_cross_terms(ops, method, "sparse", NULL), ...)
}

# The way the Matrix path would take for `ms`, as it decides it.
way_of <- function(ms, method = "pairwise", products = "auto") {
  z$choose_products(z$operands(ms, NULL, NULL), method, products, NULL)
}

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
    for (method in c("pairwise", "suffix")) {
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
    for (method in c("pairwise", "suffix")) {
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

test_that("only memory that cannot be had becomes std::bad_alloc", {
  # condition, becomes std::bad_alloc, passes through the checks that answer errors
  # with their own result (probes of the machine, conversions, validity)
  cases <- list(
    list(simpleError("cannot allocate vector of size 7.5 Gb"), TRUE, TRUE),
    list(simpleError("vector memory exhausted (limit reached?)"), TRUE, TRUE),
    list(simpleError("Cholmod error 'out of memory' at file ../Core/cholmod_memory.c, line 147"), TRUE, TRUE),
    list(simpleError("Cholmod error 'problem too large' at file ../Core/cholmod_sparse.c, line 89"), FALSE, FALSE),
    list(simpleError("reached elapsed time limit"), FALSE, TRUE),
    list(simpleError("error in evaluating the argument 'x' in selecting a method for function 'as': reached CPU time limit"), FALSE, TRUE),
    list(simpleError("object 'x' not found"), FALSE, FALSE))
  for (case in cases) {
    err <- capture(z$as_bad_alloc_if_memory(stop(case[[1]])))$value
    if (case[[2]]) {
      expect_identical(class(err), cpp_classes("std::bad_alloc"), label = conditionMessage(case[[1]]))
    } else {
      expect_identical(err, case[[1]], label = conditionMessage(case[[1]]))
    }
    answer <- capture(z$or_else(stop(case[[1]]), "its own answer"))$value
    expect_identical(answer, if (case[[3]]) case[[1]] else "its own answer", label = conditionMessage(case[[1]]))
  }
  # an interrupt is no error: it passes untouched
  interrupted <- tryCatch(z$as_bad_alloc_if_memory(signalCondition(structure(class = c("interrupt", "condition"), list()))),
                          interrupt = function(i) "interrupt")
  expect_identical(interrupted, "interrupt")
  # a time limit met during a call ends it with R's own error
  skip_on_cran()
  skip_if(under_valgrind(), "R code on large inputs")
  ms <- replicate(4, Matrix::kronecker(Matrix::Diagonal(30000), Matrix::Matrix(0.5, 10, 10)), simplify = FALSE)
  setTimeLimit(elapsed = 0.5, transient = TRUE)
  err <- capture(relms_compute_cross_terms(ms))$value
  setTimeLimit()
  expect_false(inherits(err, "C++Error"))
  expect_match(conditionMessage(err), "time limit")
  # a plain element whose conversion R cannot hold
  m <- matrix(1L, 2000, 2000)
  out <- under_heap_limit(function() capture(relms_compute_cross_terms(list(Matrix::Diagonal(2000), m)))$value)
  if (!identical(out, "no limit could be set")) expect_identical(class(out), cpp_classes("std::bad_alloc"))
})

test_that("an invalid Matrix object is refused, named, before any product", {
  good <- Matrix::sparseMatrix(i = c(1, 2), j = c(1, 2), x = c(1, 2), dims = c(3, 3))
  past_rows <- good
  past_rows@i <- c(0L, 7L)
  short_x <- good
  short_x@x <- 1
  for (bad in list(past_rows, short_x)) {
    for (method in c("pairwise", "suffix")) {
      err <- capture(relms_compute_cross_terms(list(D = Matrix::Diagonal(3), K = bad), method))$value
      expect_s3_class(err, "zentam::invalid_element")
      expect_match(conditionMessage(err), "^element 2 \\(K\\) is not a valid dgCMatrix object: ")
    }
  }
})

test_that("validity is validObject()'s verdict and reason, on every kind and on broken objects", {
  set.seed(21)
  x <- matrix(round(rnorm(36), 1), 6)
  x[abs(x) < 0.6] <- 0
  good <- as(x, "CsparseMatrix")
  # attr<- skips the checks that @<- makes
  broken <- function(...) {
    m <- good
    slots <- list(...)
    for (name in names(slots)) attr(m, name) <- slots[[name]]
    m
  }
  methods::setClass("zentamChecked", contains = "dgCMatrix",
                    validity = function(object) if (any(object@x < -1)) "entries below -1" else TRUE)
  checked <- function(values) {
    m <- methods::new("zentamChecked", abs(good))
    attr(m, "x") <- values
    m
  }
  cases <- c(lapply(matrix_kinds(x), function(m) list(m = m, valid = TRUE)), list(
    "a slot's vector too short" = list(m = broken(x = 1), valid = FALSE),
    "a row past the end" = list(m = broken(i = replace(good@i, 1L, 7L)), valid = FALSE),
    "integers in a double slot" = list(m = broken(x = seq_along(good@x)), valid = FALSE),
    "a double Dim" = list(m = broken(Dim = c(6, 6)), valid = FALSE),
    # Matrix's compiled checks would read a Dim of one element past its end
    "a Dim of one element" = list(m = broken(Dim = 6L), valid = FALSE),
    # every reason is in the message, not the first alone
    "two slots of the wrong class" = list(m = broken(i = as.double(good@i), p = as.double(good@p)), valid = FALSE, reasons = 2L),
    "a slot missing" = list(m = broken(factors = NULL), valid = FALSE),
    "a subclass, valid" = list(m = checked(abs(good@x)), valid = TRUE),
    "a subclass its own validity refuses" = list(m = checked(-2 - abs(good@x)), valid = FALSE)))
  B <- Matrix::Diagonal(6)
  for (label in names(cases)) {
    m <- cases[[label]]$m
    reason <- validObject(m, test = TRUE)
    expect_identical(isTRUE(reason), cases[[label]]$valid, label = label)
    out <- capture(relms_compute_cross_terms(list(B, K = m), "pairwise"))$value
    if (isTRUE(reason)) {
      expect_false(inherits(out, "error"), label = label)
    } else {
      expect_s3_class(out, "zentam::invalid_element")
      if (!is.null(cases[[label]]$reasons)) expect_length(reason, cases[[label]]$reasons)
      expect_identical(conditionMessage(out), sprintf("element 2 (K) is not a valid %s object: %s", class(m)[1L],
                                                      paste(reason, collapse = "; ")), label = label)
    }
  }
  methods::removeClass("zentamChecked")
})

test_that("stacks split into batches and products into panels give the same S", {
  # integer values: every grouping of the sums is exact
  set.seed(5)
  # 1% nonzero: stacked sparse products (no element held dense)
  ms <- replicate(5, Matrix::rsparsematrix(200, 200, 0.01, rand.x = function(k) sample(-3:3, k, TRUE)), simplify = FALSE)
  expected <- relms_compute_cross_terms(lapply(ms, as_plain))
  for (method in c("pairwise", "suffix")) {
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
    for (method in c("pairwise", "suffix")) {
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
    for (method in c("pairwise", "suffix")) {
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

test_that("\"suffix\" takes symmetric elements fullest first, whatever the list's order", {
  # families of 10 with four fills (10, 16, 50 and 100 entries a family), values
  # not integers, so that another order of the terms would round otherwise
  corner <- diag(10)
  corner[1:3, 1:3] <- 1
  family <- list(diagonal = diag(10), corner = corner, halves = diag(2) %x% matrix(1, 5, 5), full = matrix(1, 10, 10))
  element <- function(n, p) {
    b <- Matrix::kronecker(Matrix::Diagonal(n / 10), Matrix::Matrix(p, sparse = TRUE))
    b@x <- b@x * runif(length(b@x))
    as(Matrix::forceSymmetric(b + Matrix::t(b), "U"), "CsparseMatrix")
  }
  set.seed(8)
  ms <- lapply(family, element, n = 200)  # fullest last
  sorted <- ms[4:1]
  shuffled <- ms[c(2, 4, 1, 3)]
  expect_identical(z$suffix_order(z$operands(ms, NULL, NULL), "suffix"), 4:1)
  expect_identical(relms_cross_terms_plan(ms, "suffix")$order, 4:1)
  expect_identical(relms_cross_terms_plan(ms, "pairwise")$order, 1:4)
  S <- relms_compute_cross_terms(sorted, "suffix")
  for (other in list(ms, shuffled)) {
    expect_identical(relms_compute_cross_terms(other, "suffix"), S)
    # the plan prices the terms the sparse way forms
    expect_identical(z$stacking(z$operands(other, NULL, NULL), "suffix")$work, z$stacking(z$operands(sorted, NULL, NULL), "suffix")$work)
  }
  expect_lt(relative_difference(S, relms_compute_cross_terms(lapply(ms, as_plain))), 1e-14)
  # the order matters for elements that are not symmetric, and for "pairwise" no term changes
  general <- lapply(ms, function(m) as(m, "generalMatrix") + Matrix::sparseMatrix(1, 2, x = 1, dims = c(200, 200)))
  expect_identical(z$suffix_order(z$operands(general, NULL, NULL), "suffix"), 1:4)
  expect_identical(z$suffix_order(z$operands(ms, NULL, NULL), "pairwise"), 1:4)
  expect_identical(relms_compute_cross_terms(general, "suffix", products = "sparse"),
                   relms_compute_cross_terms(general, "suffix", products = "sparse"))
  expect_lt(relative_difference(relms_compute_cross_terms(general, "suffix"), relms_compute_cross_terms(lapply(general, as_plain))), 1e-14)
  # a dense G, held dense by the sparse way: taken first wherever it stands, if it
  # equals its transpose to the bit
  G <- crossprod(matrix(rnorm(200 * 50), 50)) / 50
  last <- c(ms, list(G))
  expect_identical(relms_cross_terms_plan(last, "suffix", products = "sparse")$order, 5:1)
  expect_identical(relms_cross_terms_plan(last, "suffix", products = "sparse")$dense_elements, 5L)
  S <- relms_compute_cross_terms(last, "suffix", products = "sparse")
  expect_identical(relms_compute_cross_terms(c(list(G), ms[c(3, 1, 4, 2)]), "suffix", products = "sparse"), S)
  expect_lt(relative_difference(S, relms_compute_cross_terms(lapply(last, as_plain))), 1e-14)
  skewed <- G
  skewed[1, 2] <- skewed[1, 2] + 1e-3
  # pairs whose order changes need both elements symmetric, the others nothing: a
  # skewed G given last keeps every element in place, given first the rest move
  # (and one that keeps its place between two that pass it is in two such pairs)
  middle <- list(ms[[1]], general[[3]], ms[[4]])
  for (case in list(list(c(ms, list(skewed)), 1:5), list(c(list(skewed), ms), c(1L, 5:2)), list(middle, 1:3))) {
    expect_identical(relms_cross_terms_plan(case[[1]], "suffix", products = "sparse")$order, case[[2]])
    expect_lt(relative_difference(relms_compute_cross_terms(case[[1]], "suffix", products = "sparse"),
                                  relms_compute_cross_terms(lapply(case[[1]], as_plain))), 1e-14)
  }
  skip_if(under_valgrind(), "R code on large inputs")
  # split into chunks of families, on the triangles and on general blocks
  big <- lapply(family, element, n = 4 * z$chunk_columns + 10)
  for (ms in list(big, lapply(big, as, "generalMatrix"))) {
    expect_gt(length(z$chunking(z$operands(ms, NULL, NULL))$ends), 1L)
    expect_identical(relms_compute_cross_terms(ms[c(2, 4, 1, 3)], "suffix"), relms_compute_cross_terms(ms[4:1], "suffix"))
  }
})

test_that("\"suffix\"'s order is the same whatever was worked out before it", {
  # two triangles that store as many entries, one with its diagonal and one
  # without: their full matrices' nonzeros differ (the second has more), the
  # entries as read do not; the order must not change once the exact nonzeros
  # are known (the plan works them out, a call that skips the plan does not)
  n <- 60
  upper <- function(i, j) as(Matrix::sparseMatrix(i = i, j = j, x = 1.5, dims = c(n, n), symmetric = TRUE), "CsparseMatrix")
  with_diagonal <- upper(c(1:n, 1:(n - 1)), c(1:n, 2:n))
  without <- upper(c(1:(n - 1), 1:(n - 2), 1, 2), c(2:n, 3:n, 4, 5))
  expect_identical(length(with_diagonal@x), length(without@x))
  ms <- list(Matrix::Diagonal(n, 0.5), with_diagonal, without)
  fresh <- z$suffix_order(z$operands(ms, NULL, NULL), "suffix")
  counted <- z$operands(ms, NULL, NULL)
  expect_gt(z$nonzeros_of(counted)[3], z$nonzeros_of(counted)[2])
  expect_identical(z$suffix_order(counted, "suffix"), fresh)
  expect_identical(fresh, c(2L, 3L, 1L))
  expect_identical(relms_cross_terms_plan(ms, "suffix", products = "sparse")$order, fresh)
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

test_that("the counts the plan uses are those of the full matrices", {
  set.seed(4)
  x <- Matrix::rsparsematrix(40, 40, 0.05, symmetric = TRUE)
  x[, 7] <- 0  # empty rows and columns
  x[7, ] <- 0
  Matrix::diag(x)[c(1, 2, 40)] <- 0  # and columns without their diagonal, first and last among them
  x <- Matrix::drop0(x)
  for (uplo in c("U", "L")) {
    s <- as(Matrix::forceSymmetric(x, uplo), "CsparseMatrix")
    ops <- z$operands(list(s, s * 2, Matrix::t(as(s, "generalMatrix"))), NULL, NULL)
    full <- as(s, "generalMatrix") != 0
    for (k in 1:3) {
      expect_identical(z$element_counts(ops, k)$col, as.double(Matrix::colSums(full)), label = paste(uplo, k))
      expect_identical(z$element_counts(ops, k)$row, as.double(Matrix::rowSums(full)), label = paste(uplo, k))
    }
    # and the nonzeros: a triangle's bound counts its diagonal twice
    ops <- z$operands(list(s, s * 2, Matrix::t(as(s, "generalMatrix"))), NULL, NULL)
    expect_identical(z$nonzeros_of(ops, exact = FALSE), c(2 * length(s@x), 2 * length(s@x), sum(full)))
    expect_identical(z$nonzeros_of(ops), rep(as.double(sum(full)), 3L), label = uplo)
  }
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
  for (k in seq_along(cases)) for (method in c("pairwise", "suffix")) {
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
