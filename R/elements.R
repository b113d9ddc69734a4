# Elements as the routine reads them: only "dim" and the storage type count.

accepted_types <- c("double", "integer", "logical", "complex", "raw")
too_large <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"
is_matrix_object <- function(x) isS4(x) && is(x, "Matrix")

# The error the routine raises for one element, after its checks in its order
# (dim, size, storage type), or NULL for an element it accepts.
element_error <- function(m) {
  d <- attr(m, "dim", exact = TRUE)
  if (!is.integer(d) || length(d) != 2L || anyNA(d) || any(d < 0L)) return(cpp_error("Rcpp::not_a_matrix", "Not a matrix."))
  size <- as.double(d[1L]) * d[2L]
  if (size > 4294967295) return(cpp_error("std::logic_error", too_large))
  if (!typeof(m) %in% accepted_types) return(not_compatible(typeof(m)))
  if (length_of(m) != size) return(cpp_error("Rcpp::not_a_matrix", "Not a matrix."))
  NULL
}

# The dim of an element the routine would accept, or NULL where it would fail.
plain_shape <- function(m) if (is.null(element_error(m))) attr(m, "dim", exact = TRUE)

# The routine's checks of one element, with its errors.
check_plain <- function(m) {
  error <- element_error(m)
  if (!is.null(error)) stop(error)
}

# An element without its class (and without the S4 bit), not copied where it has
# neither: length() and arithmetic on it dispatch on nothing.
plain_values <- function(m) {
  if (isS4(m)) m <- asS4(m, FALSE, complete = FALSE)
  if (is.object(m)) m <- unclass(m)
  m
}

length_of <- function(m) length(plain_values(m))

# A plain matrix without its names (copied only where it has them).
unnamed <- function(x) {
  if (!is.null(attr(x, "dimnames", exact = TRUE))) attributes(x) <- list(dim = dim(x))
  x
}

# The pairs (i, j), i < j, of K elements in pair order: (1, 2), (1, 3), ...,
# (1, K), (2, 3), ..., (K - 1, K), as the routine visits them.
pairs_of <- function(K) {
  if (K < 2L) return(list(i = integer(), j = integer()))
  list(i = rep.int(seq_len(K - 1L), (K - 1L):1), j = unlist(lapply(seq_len(K - 1L), function(a) (a + 1L):K)))
}

# The first pair of elements whose product the routine would refuse, as its
# error: columns of Mi against rows of Mj, then whether Mi Mj is square.
check_pairs <- function(dims) {
  K <- length(dims)
  rows <- vapply(dims, `[`, 0L, 1L)
  cols <- vapply(dims, `[`, 0L, 2L)
  if (K < 2L || all(rows == rows[1L] & cols == rows[1L])) return(invisible())
  pairs <- pairs_of(K)
  for (p in seq_along(pairs$i)) {
    i <- pairs$i[p]
    j <- pairs$j[p]
    if (cols[i] != rows[j]) stop(incompatible("matrix multiplication", rows[i], cols[i], rows[j], cols[j]))
    if (rows[i] != cols[j]) stop(incompatible("addition", rows[i], cols[j], cols[j], rows[i]))
  }
}
