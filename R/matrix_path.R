# Lists holding Matrix objects (sparse or dense; general, symmetric, triangular or
# diagonal; double, logical or pattern), plain matrices mixed in. Elements are
# checked in list order with the routine's errors (and Matrix objects for their
# validity), the shapes of all pairs before any product; the products are then
# formed sparse or dense (choice.R), and S comes back as a symmetric Matrix object.
matrix_path <- function(ms, method, products, labels, call) {
  ops <- as_bad_alloc_if_memory(operands(ms, labels, call))
  dims <- ops$dims
  check_pairs(dims)
  ids <- check_individuals(ms, dims, labels, call)
  S <- if (length(ms) == 1L) {
    zero_symmetric(ops$n)
  } else {
    way <- choose_products(ops, method, products, call)
    if (way == "sparse") check_sparse(ops, method)
    as_bad_alloc_if_memory(symmetric_result(
      if (way == "sparse") sparse_cross_terms(ops, method) else dense_cross_terms(ops, ms, method)))
  }
  if (!is.null(ids)) S@Dimnames <- list(ids, ids)
  S
}

# What both ways need of the elements (an environment: the sparse way lets its
# operands go once they are stacked, and keeps its `plan` there): each as a
# general dgCMatrix `g` with its transpose `gt`; or, for a symmetric sparse one,
# as the dsCMatrix `sym` that stores one triangle (expanded where a way asks,
# general_of(); the chunks of the sparse way expand theirs alone, which at
# n = 1,000,000 saves the time and half the memory of expanding whole family
# matrices); or, for an n x n element stored dense and mostly filled (a genomic
# G), as a dense R matrix `g`. Also the dims and whether an element stores NA,
# NaN or Inf. The nonzeros of the full matrices, of their columns and of their
# rows are worked out where asked for (nonzeros_of(), element_counts()).
operands <- function(ms, labels, call) {
  K <- length(ms)
  g <- gt <- sym <- col_counts <- row_counts <- vector("list", K)
  nonfinite <- logical(K)
  nnz <- numeric(K)
  for (k in seq_len(K)) {
    m <- ms[[k]]
    if (is_matrix_object(m)) check_valid(m, k, labels, call)
    x <- as_element(m)
    if (is.list(x)) {
      # a filled dense element's counts, as if its nonzeros were spread evenly
      # (only the estimates read them; counting them would take two more passes)
      n <- nrow(x$x)
      nnz[k] <- x$nonzeros
      col_counts[[k]] <- row_counts[[k]] <- rep(x$nonzeros / n, n)
      x <- x$x
      nonfinite[k] <- !is.finite(sum(x)) && !all(is.finite(x))
      g[k] <- list(x)
      next
    }
    nonfinite[k] <- !is.finite(sum(x@x)) && !all(is.finite(x@x))
    if (is(x, "dsCMatrix")) {
      nnz[k] <- NA_real_  # nonzeros_of()
      sym[k] <- list(x)
    } else {
      nnz[k] <- length(x@x)
      g[k] <- list(x)
      gt[k] <- list(if (is(m, "symmetricMatrix") || is(m, "diagonalMatrix")) x else t(x))
    }
  }
  dims <- lapply(seq_len(K), function(k) dim(if (is.null(sym[[k]])) g[[k]] else sym[[k]]))
  rows <- vapply(dims, `[`, 0L, 1L)
  list2env(parent = emptyenv(), list(
    g = g, gt = gt, sym = sym, dims = dims,
    n = as.double(rows[1L]), rows = as.double(rows), cols = as.double(vapply(dims, `[`, 0L, 2L)),
    nnz = nnz, col_counts = col_counts, row_counts = row_counts, nonfinite = nonfinite,
    labels = labels))
}

# Nonzeros of each column and row of element k's full matrix, as list(col, row),
# worked out when first asked for and once for elements that store the same
# positions. Only the plan's estimates and, where the chunks do not bound them,
# the size check need them: at n = 3,000,000 (family data) they took a second of
# a ten-second call in a fresh process, most of it first touches of the
# n-vectors they are made of.
element_counts <- function(ops, k) {
  if (is.null(ops$col_counts[[k]])) {
    twin <- twin_of(ops, k)
    x <- held_of(ops, k)
    counts <- if (twin) {
      element_counts(ops, twin)
    } else if (is(x, "dsCMatrix")) {
      rep(list(symmetric_counts(x)), 2L)
    } else {
      list(as.double(diff(x@p)), as.double(tabulate(x@i + 1L, nrow(x))))
    }
    ops$col_counts[k] <- list(counts[[1L]])
    ops$row_counts[k] <- list(counts[[2L]])
  }
  list(col = ops$col_counts[[k]], row = ops$row_counts[[k]])
}

# Element k as held: its stored triangle, its dgCMatrix or its dense R matrix.
held_of <- function(ops, k) if (is.null(ops$sym[[k]])) ops$g[[k]] else ops$sym[[k]]

# The first element before k that stores the same positions, or 0.
twin_of <- function(ops, k) pattern_twin(lapply(seq_len(k), held_of, ops = ops), k)

# Nonzeros of the full matrices of elements ks. A stored triangle's entries count
# twice and its diagonal once, which takes a few n-vectors to find (a tenth of a
# second an element at n = 3,000,000 in a fresh process): found once for elements
# that store the same positions, and where `exact` is FALSE, twice the stored
# entries stand for them (an upper bound).
nonzeros_of <- function(ops, ks = seq_along(ops$g), exact = TRUE) {
  vapply(ks, function(k) {
    if (!is.na(ops$nnz[k])) return(ops$nnz[k])
    x <- ops$sym[[k]]
    if (is.null(x)) return(length(ops$g[[k]]@x))  # expanded (and reordered) by the chunks
    if (!exact) return(2 * length(x@x))
    twin <- twin_of(ops, k)
    ops$nnz[k] <- if (twin) nonzeros_of(ops, twin) else 2 * length(x@i) - length(diagonal_columns(x))
    ops$nnz[k]
  }, 0)
}

# The columns of a stored triangle that hold their diagonal entry (sorted columns
# put it last in an upper triangle's column, first in a lower one's).
diagonal_columns <- function(x) {
  cols <- if (is.unsorted(x@p, strictly = TRUE)) which(diff(x@p) > 0L) else seq_len(ncol(x))
  at <- if (x@uplo == "U") x@p[cols + 1L] else x@p[cols] + 1L
  cols[x@i[at] == cols - 1L]
}

# Nonzeros of each column of the full matrix a dsCMatrix stores one triangle of:
# the triangle's column and row counts, less the diagonal counted twice.
symmetric_counts <- function(x) {
  n <- ncol(x)
  # rows counted without shifting the row indices (a vector of the nonzeros): row 1
  # is what the others leave
  rows <- tabulate(x@i, n - 1L)
  rows <- c(length(x@i) - sum(rows), rows)
  as.double(diff(x@p) + rows - tabulate(diagonal_columns(x), n))
}

# Whether two sparse elements store the same positions the same way (family
# matrices often do: A and A*A, D and A*D), so that what depends on their
# positions alone is worked out once.
same_pattern <- function(a, b) {
  isS4(a) && identical(class(a), class(b)) && identical(a@Dim, b@Dim) && identical(a@p, b@p) && identical(a@i, b@i) &&
    (!is(a, "dsCMatrix") || a@uplo == b@uplo)
}

# The first of xs[[1]] ... xs[[k - 1]] that stores the same positions as xs[[k]]
# (elements not yet held, or held dense, match none), or 0.
pattern_twin <- function(xs, k) {
  Position(function(j) same_pattern(xs[[j]], xs[[k]]), seq_len(k - 1L), nomatch = 0L)
}

# Element k as a general dgCMatrix (or dense R matrix), and its transpose; a
# symmetric one is expanded once, and is its own transpose.
general_of <- function(ops, k) {
  if (is.null(ops$g[[k]])) ops$g[k] <- list(as(ops$sym[[k]], "generalMatrix"))
  ops$g[[k]]
}

transpose_of <- function(ops, k) if (is.null(ops$sym[[k]])) ops$gt[[k]] else general_of(ops, k)

# A Matrix object whose slots contradict each other would make Matrix's compiled
# code read past its vectors: refused before anything is computed.
check_valid <- function(m, k, labels, call) {
  problem <- tryCatch(validObject(m, test = TRUE),
                      error = function(e) if (is_session_error(e)) stop(e) else conditionMessage(e))
  if (isTRUE(problem)) return(invisible())
  stop(structure(class = c("zentam::invalid_element", "error", "condition"), list(
    message = sprintf("element %s is not a valid %s object: %s", element_label(k, labels), class(m)[1L],
                      paste(problem, collapse = "; ")),
    call = call)))
}

# One element as the sparse way holds it: a symmetric sparse one as a dsCMatrix; a
# dense R matrix (only "dim") with its count of nonzeros, where it is stored dense,
# n x n and at least half filled (a genomic G); a dgCMatrix otherwise; or the
# routine's error for it. A dense element is read in three passes: its nonzeros
# counted (two), then either its sum (for NA, NaN and Inf) or, if it is mostly
# zeros, its conversion (compiled); five where it stores NA or NaN.
as_element <- function(m) {
  if (is_matrix_object(m) && is(m, "symmetricMatrix") && !is(m, "denseMatrix")) {
    x <- or_else(as(as(m, "CsparseMatrix"), "dMatrix"), NULL)
    if (is(x, "dsCMatrix")) return(x)
  }
  if (is_matrix_object(m) && !is(m, "denseMatrix")) return(as_sparse_element(m))
  if (is_matrix_object(m)) {
    x <- or_else(as.matrix(m), NULL)
    if (is.null(x) || !typeof(x) %in% c("double", "integer", "logical")) return(as_sparse_element(m))
  } else {
    check_plain(m)
    x <- plain_values(m)
  }
  if (!is.double(x)) x <- double_values(x)
  d <- dim(x)
  if (!length(x) || d[1L] != d[2L]) return(dense_to_sparse(x))
  # NA != 0 is NA: where the sum is NA, the zeros are counted instead, leaving NA
  # out (NA counts as stored)
  nonzeros <- sum(x != 0)
  if (is.na(nonzeros)) nonzeros <- length(x) - sum(x == 0, na.rm = TRUE)
  if (nonzeros < 0.5 * length(x)) return(dense_to_sparse(x))
  if (!is.null(attr(x, "dimnames", exact = TRUE))) attributes(x) <- list(dim = d)
  list(x = x, nonzeros = as.double(nonzeros))
}

# One element as a dgCMatrix, or the routine's error for it. A Matrix object goes
# through the virtual classes that every Matrix release keeps; a plain matrix is
# read column by column, in time and memory of the order of its entries.
as_sparse_element <- function(m) {
  if (is_matrix_object(m)) {
    x <- or_else(as(as(as(m, "CsparseMatrix"), "generalMatrix"), "dMatrix"), NULL)
    if (!is(x, "dgCMatrix")) stop(not_compatible(class(m)[1L]))
    return(x)
  }
  check_plain(m)
  dense_to_sparse(double_values(m))
}

double_values <- function(m) {
  x <- plain_values(m)
  if (!is.double(x)) storage.mode(x) <- "double"  # R's conversion, and its warning for complex
  x
}

# The entries of a plain double matrix that are not zero (NA and NaN included), in
# one compiled pass of Matrix's. Its as(x, "CsparseMatrix") first tests the matrix
# for symmetry up to a tolerance (5.5 s at n = 5,400, and a nearly symmetric one
# would come back symmetric); the fast coercion is .m2dgC() in Matrix 1.5 and
# .m2sparse() from 1.6 on, looked up once a session.
dense_to_sparse <- function(x) {
  if (!is.null(attr(x, "dimnames", exact = TRUE))) attributes(x) <- list(dim = dim(x))
  once("m2sparse", find_m2sparse())(x)
}

find_m2sparse <- function() {
  if (".m2sparse" %in% getNamespaceExports("Matrix")) {
    m2sparse <- getExportedValue("Matrix", ".m2sparse")
    return(function(x) m2sparse(x, "dgC"))
  }
  getExportedValue("Matrix", ".m2dgC")
}

# Sizes the sparse way can surely not have, found before any product: a product
# with more entries than Matrix can index, or stacks and a result beyond the memory
# that can be had now.
check_sparse <- function(ops, method) {
  K <- length(ops$g)
  dense <- held_dense(ops, method)
  # the mixed way's dense matrices (the elements held dense, H, a term and a
  # transpose or suffix sum), where more than a sixteenth of the machine's memory
  if (any(dense)) {
    need <- mixed_bytes(ops, dense)
    if (need > total_memory() / 16 && need > available_memory()) stop(cpp_error("std::bad_alloc", "std::bad_alloc"))
  }
  pairs <- which(upper.tri(diag(K)), arr.ind = TRUE)
  stacks <- function(nnz) {
    if (method == "pairwise") sum(nnz[pairs[, 1L]]) + 2 * sum(nnz[pairs[, 2L]]) else sum(nnz) + nnz[K]
  }
  # the product of column t of Mi and row t of Mj is part of Mi Mj (and of Mi Ri);
  # where the elements split into chunks of at most w columns that no entry joins,
  # no column or row holds more than w entries, and w^2 bounds it. Counts and
  # nonzeros are found exactly where their bounds do not settle it.
  least <- if (any(dense)) Inf else max(diff(c(0, chunking(ops)$ends)))^2
  need <- stacks(nonzeros_of(ops, exact = FALSE)) + least
  # the memory free now is read (1.3 ms) only where the need is not small next to
  # the machine's: a small need that cannot be had fails as bad_alloc in the call
  room <- if (12 * need <= total_memory() / 16) Inf else available_memory() / 12  # entries
  if (least <= index_limit && need <= room) return(invisible())
  entries <- stacks(nonzeros_of(ops))
  if (least > index_limit || entries + least > room) {
    counts <- lapply(seq_len(K), element_counts, ops = ops)
    least <- max(apply(pairs, 1L, function(p) max(0, counts[[p[1L]]]$col * counts[[p[2L]]]$row)))
  }
  check_index(least)
  if (entries + least > room) stop(cpp_error("std::bad_alloc", "std::bad_alloc"))
}

# S, dense or sparse, as a symmetric Matrix object: sparse storage (dsCMatrix) when
# more than half of its entries are zero, as Matrix() decides, dense (dsyMatrix)
# otherwise and where n^2 fits in an R vector of standard length.
symmetric_result <- function(S) {
  n <- as.double(nrow(S))
  dense <- n > 0 && n * n < 2^31 && nonzeros(S) >= n * n / 2  # counted only where it can decide
  if (dense && is.matrix(S)) return(dense_symmetric(S))
  S <- forceSymmetric(S, "U")
  S <- if (dense) as(S, "denseMatrix") else as(S, "CsparseMatrix")
  S@Dimnames <- list(NULL, NULL)
  S
}

# A symmetric R matrix as a dsyMatrix that takes its values as they are (forceSymmetric()
# copies them: 0.3 s at n = 4,000 on this machine).
dense_symmetric <- function(S) {
  n <- nrow(S)
  attributes(S) <- NULL
  x <- forceSymmetric(matrix(0, 1L, 1L), "U")
  x@Dim <- c(n, n)
  x@x <- S
  x
}

# Entries that are not zero (NA and NaN count).
nonzeros <- function(S) nnzero(S, na.counted = TRUE)

zero_symmetric <- function(n) new("dsCMatrix", Dim = as.integer(c(n, n)), p = integer(n + 1L), uplo = "U")
