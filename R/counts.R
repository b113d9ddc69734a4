# What the estimates and the size check read of the elements, worked out only
# where asked for: the nonzeros of the full matrices, of their columns and of
# their rows.

# Nonzeros of each column and row of element k's full matrix, as list(col, row),
# worked out when first asked for: they are n-vectors, fresh memory at every
# call, and only the plan's estimates and, where the chunks do not bound them, the
# size check need them.
element_counts <- function(ops, k) {
  if (is.null(ops$col_counts[[k]])) {
    x <- held_of(ops, k)
    counts <- if (is(x, "dsCMatrix")) {
      rep(list(symmetric_counts(x)), 2L)
    } else {
      list(as.double(diff(x@p)), as.double(tabulate(x@i + 1L, nrow(x))))
    }
    ops$col_counts[k] <- list(counts[[1L]])
    ops$row_counts[k] <- list(counts[[2L]])
  }
  list(col = ops$col_counts[[k]], row = ops$row_counts[[k]])
}

# Nonzeros of the full matrices of elements ks. A stored triangle's entries count
# twice and its diagonal once, which takes a few n-vectors to find: where `exact`
# is FALSE, twice the stored entries stand for them (an upper bound).
nonzeros_of <- function(ops, ks = seq_along(ops$g), exact = TRUE) {
  vapply(ks, function(k) {
    if (!is.na(ops$nnz[k])) return(ops$nnz[k])
    x <- ops$sym[[k]]
    if (is.null(x)) return(length(ops$g[[k]]@x))  # expanded (and reordered) by the chunks
    if (!exact) return(2 * length(x@x))
    ops$nnz[k] <- 2 * length(x@i) - length(diagonal_columns(x))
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
