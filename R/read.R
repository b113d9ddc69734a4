# The operands: an environment holding the elements as both ways read them, made
# once a call by operands(). No later step changes what it read; the facts worked
# out from them (counts, blocks, the sparse way's costs) are kept beside them,
# once a call, as pure functions of the elements; and the execution lets the
# elements go once it holds what its products need (release_operands()). An
# environment, not a list, so that those facts are worked out once and the
# elements can be let go before the products. Its fields:
#
#   read by operands(), in list order, after each element's checks
#     g, gt       lists of K: element k as a general dgCMatrix and its transpose
#                 (the same object where k is symmetric or diagonal), or as a
#                 dense R matrix in g (a genomic G: n x n, stored dense, at least
#                 half filled), in gt too where it is a symmetric Matrix object;
#                 NULL where k is kept as `sym` (until general_of() expands it)
#     sym         list of K: a symmetric sparse element as the dsCMatrix that
#                 stores one triangle (NULL otherwise), as the chunks expand
#                 their blocks alone
#     dims, n, rows, cols   the shapes (n: the first element's rows)
#     labels      the list's names, for messages; ids, the names S carries
#     nnz         nonzeros of each full matrix; NA for a stored triangle until
#                 nonzeros_of() works it out (counts.R)
#     stored      each element's entries as read (a stored triangle's twice): the
#                 key of the order "suffix" takes, fixed here so that the order is
#                 the same whatever was worked out before it is asked for
#     col_counts, row_counts   nonzeros of each column and row, NULL until
#                 element_counts() works them out (counts.R); a dense element's
#                 are set at once, as if its nonzeros were spread evenly
#   worked out where first asked for, once a call
#     nonfinite   whether element k stores NA, NaN or Inf (non_finite_elements())
#     stackings   for each method, how the sparse way forms the terms and its
#                 cost (stacking(), choice.R)
#     blocks      the ends of the diagonal blocks of the joint pattern (blocks.R)
#     components  the connected components of the joint pattern, as list(value)
#                 (components_of(), blocks.R)
#     chunks      the chunks' ends and the order of the individuals, with their
#                 own reordered copies of the elements (chunking(), blocks.R)
#     room        the entries H can have (block_room(), choice.R)
#     order       the order in which "suffix" takes the elements (suffix_order(),
#                 order.R)

# The read stage: the operands, then the shapes of all pairs and the names of the
# individuals (`ids`, the names S carries, or NULL), before any product.
read_operands <- function(ms, labels, call) {
  ops <- as_bad_alloc_if_memory(operands(ms, labels, call))
  check_pairs(ops$dims)
  ops$ids <- check_individuals(ms, ops$dims, labels, call)
  ops
}

# The operands of a list, each element checked and read in list order (the
# fields above). A symmetric sparse element keeps its one stored triangle: at
# n = 1,000,000 the chunks' expanding their blocks alone saves the time and half
# the memory of expanding whole family matrices.
operands <- function(ms, labels, call) {
  K <- length(ms)
  g <- gt <- sym <- col_counts <- row_counts <- vector("list", K)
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
      g[k] <- list(x)
      # a symmetric Matrix object's values are symmetric as converted: no need to
      # compare them with their transpose where "suffix" moves the element
      if (is_matrix_object(m) && is(m, "symmetricMatrix")) gt[k] <- list(x)
      next
    }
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
    nnz = nnz, col_counts = col_counts, row_counts = row_counts,
    stored = ifelse(is.na(nnz), 2 * vapply(sym, function(x) if (is.null(x)) 0 else length(x@x), 0), nnz),
    labels = labels))
}

# Element k as held: its stored triangle, its dgCMatrix or its dense R matrix.
held_of <- function(ops, k) if (is.null(ops$sym[[k]])) ops$g[[k]] else ops$sym[[k]]

# Element k as a general dgCMatrix (or dense R matrix), and its transpose; a
# symmetric one is expanded once, and is its own transpose.
general_of <- function(ops, k) {
  if (is.null(ops$g[[k]])) ops$g[k] <- list(as(ops$sym[[k]], "generalMatrix"))
  ops$g[[k]]
}

transpose_of <- function(ops, k) if (is.null(ops$sym[[k]])) ops$gt[[k]] else general_of(ops, k)

# Whether element k is its own transpose as the operands hold it (a stored
# triangle, or one object for both), for each element.
self_transposed <- function(ops) vapply(seq_along(ops$g), holds_self_transposed, NA, ops = ops)

holds_self_transposed <- function(ops, k) !is.null(ops$sym[[k]]) || identical(ops$g[[k]], ops$gt[[k]])

# One element as the sparse way holds it: a symmetric sparse one as a dsCMatrix; a
# dense R matrix (only "dim") with its count of nonzeros, where it is stored dense,
# n x n and at least half filled (a genomic G); a dgCMatrix otherwise; or the
# routine's error for it. A dense element is read in four passes: its nonzeros
# counted (two), then either its largest and smallest values (for NA, NaN and
# Inf, where non_finite_elements() is asked) or, if it is mostly zeros, its
# conversion (compiled).
as_element <- function(m) {
  # as it is: the coercions below leave it so, each after a method lookup
  if (is(m, "dsCMatrix")) return(m)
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
  # NA and NaN count as stored; Matrix counts them in one compiled pass, where
  # sum(x != 0) would first make an n x n logical matrix (fresh memory, which
  # for a small G can cost as much as a product)
  nonzeros <- nonzeros(x)
  if (nonzeros < 0.5 * length(x)) return(dense_to_sparse(x))
  # kept with its names (a copy without them would cost every call a fresh n x n
  # matrix): no way reads them, and the result's names are set from the list's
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

# Whether each element stores NA, NaN or Inf, as the operands hold it.
non_finite_elements <- function(ops) {
  if (is.null(ops$nonfinite)) {
    ops$nonfinite <- vapply(seq_along(ops$g), function(k) {
      x <- held_of(ops, k)
      has_non_finite(if (is.matrix(x)) x else x@x)
    }, NA)
  }
  ops$nonfinite
}

# Whether a double vector holds NA, NaN or Inf: max() and min() give NA or NaN
# where it holds either, in two passes faster than one of sum()'s, which adds in
# extended precision.
has_non_finite <- function(x) length(x) > 0L && !(is.finite(max(x)) && is.finite(min(x)))

double_values <- function(m) {
  x <- plain_values(m)
  if (!is.double(x)) storage.mode(x) <- "double"  # R's conversion, and its warning for complex
  x
}

# The entries of a plain double matrix that are not zero (NA and NaN included), in
# one compiled pass of Matrix's. Its as(x, "CsparseMatrix") first tests the matrix
# for symmetry up to a tolerance (seconds at n = 5,400, and a nearly symmetric one
# would come back symmetric); the fast coercion is Matrix's .m2sparse() where it
# exports one and .m2dgC() otherwise, looked up once a session.
dense_to_sparse <- function(x) once("m2sparse", find_m2sparse())(unnamed(x))

find_m2sparse <- function() {
  if (".m2sparse" %in% getNamespaceExports("Matrix")) {
    m2sparse <- getExportedValue("Matrix", ".m2sparse")
    return(function(x) m2sparse(x, "dgC"))
  }
  getExportedValue("Matrix", ".m2dgC")
}

# A Matrix object whose slots contradict each other would make Matrix's compiled
# code read past its vectors: refused before anything is computed, with
# validObject()'s verdict and reason.
check_valid <- function(m, k, labels, call) {
  problem <- tryCatch(validObject(m, test = TRUE),
                      error = function(e) if (is_session_error(e)) stop(e) else conditionMessage(e))
  if (!isTRUE(problem)) stop(invalid_element(m, k, problem, labels, call))
}
