# Stacked products: a chunk's H from its terms in one CHOLMOD product of stacked
# operands,
#   H = [A1 ... Am] %*% rbind(B1, ..., Bm) = sum over blocks of Ab Bb,
# whose column workspace adds the terms of each entry in block order (the pairs in
# pair order for "pairwise", the terms (Mi, Ri) for "suffix"), then S = H + t(H)
# once, by Matrix's compiled symmpart(); and the slot-level helpers they are built
# from.
#
# Each entry of an operand is copied three times between the input and the
# product, whatever the number of chunks: cut into its chunk's block with its rows
# shifted (diagonal_block()), expanded from its stored triangle (Matrix's compiled
# coercion, once a block), and stacked (side_by_side()); CHOLMOD transposes the
# right-hand stack once more inside tcrossprod(). Measured against this on family
# data, stacks made by Matrix's cbind2() of the triangles (CHOLMOD expanding them
# inside) took longer, and a product for each pair summed afterwards twice as long
# (each writes an H of its own; the design vignette's mechanisms table).
#
# Sizes are checked from the exact numbers of multiplies before anything is
# formed: no object handed to Matrix may hold 2^31 or more entries (its index
# type; CHOLMOD's count of them overflows past it).

index_limit <- 2147483647

# H from the terms left[[b]] %*% right[[b]] (right given transposed), stacked.
stacked_cross_terms <- function(left, right, budget, limit) {
  H <- NULL
  groups <- batches(left, right, budget)
  for (batch in groups) {
    X <- side_by_side(right[batch])
    L <- side_by_side(left[batch])
    if (length(groups) == 1L) rm(left, right)
    if (length(L@x) > 1e7) minor_collection()  # let the operands go before the product's memory
    Hb <- stacked_product(L, X, limit)
    rm(L, X)
    H <- if (is.null(H)) Hb else add_transposed(H, t(Hb))
  }
  symmetrised(H)
}

# Groups of blocks whose stacks stay within the index limit and a share of the
# machine's memory (one group for the usual few relationship matrices).
batches <- function(left, right, budget) {
  size <- vapply(left, nnz_of, 0) + vapply(right, nnz_of, 0)
  check_index(max(vapply(left, nnz_of, 0), vapply(right, nnz_of, 0)))
  budget <- min(index_limit, budget)
  groups <- list()
  current <- integer()
  held <- 0
  for (b in seq_along(size)) {
    if (length(current) && held + size[b] > budget) {
      groups[[length(groups) + 1L]] <- current
      current <- integer()
      held <- 0
    }
    current <- c(current, b)
    held <- held + size[b]
  }
  c(groups, list(current))
}

nnz_of <- function(x) as.double(length(x@x))

# L %*% t(X), split into column panels when its multiplies could make more entries
# than Matrix can index. tcrossprod() transposes X inside the product, in memory
# that R's collector does not count: R allocates an eighth less a call (family data,
# n = 1,000,000), and collects in proportion to what it allocates.
stacked_product <- function(L, X, limit = index_limit) {
  if (as.double(nrow(L)) * nrow(X) <= limit) return(tcrossprod(L, X))
  # multiplies of the whole product, from L's column and t(X)'s row counts
  if (sum(as.double(diff(L@p)) * diff(X@p)) <= limit) return(tcrossprod(L, X))
  Rv <- t(X)
  rm(X)
  ends <- panel_ends(column_multiplies(L, Rv), limit)
  starts <- c(1L, ends[-length(ends)] + 1L)
  check_panels(starts, ends, ncol(Rv))
  panels <- vector("list", length(ends))
  held <- 0
  for (k in seq_along(ends)) {
    panels[[k]] <- L %*% Rv[, starts[k]:ends[k], drop = FALSE]
    held <- held + length(panels[[k]]@x)
    if (held > index_limit) stop(cpp_error("std::logic_error", too_large))
  }
  side_by_side(panels)
}

# Multiplies that each column of L %*% R takes (exact, from L's column counts).
column_multiplies <- function(L, R) {
  per_entry <- as.double(diff(L@p))[R@i + 1L]
  ends <- cumsum(per_entry)[R@p[-1L]]
  full <- R@p[-1L] > 0L
  totals <- numeric(ncol(R))
  totals[full] <- ends[seq_len(sum(full))]
  diff(c(0, totals))
}

# Last columns of panels whose multiplies add up to at most `limit` each; a column
# over the limit by itself is a panel of its own (a column holds at most n
# entries, which Matrix can always index).
panel_ends <- function(multiplies, limit) {
  ends <- integer()
  start <- 0
  total <- cumsum(multiplies)
  repeat {
    last <- max(findInterval(start + limit, total), if (length(ends)) ends[length(ends)] + 1L else 1L)
    ends <- c(ends, last)
    if (last >= length(total)) return(ends)
    start <- total[last]
  }
}

# Panels must take every column once, in order: a panel that overlaps or skips one
# would make S from wrong columns.
check_panels <- function(starts, ends, columns) {
  ok <- length(starts) == length(ends) && length(ends) > 0L && starts[1L] == 1L && ends[length(ends)] == columns &&
    all(starts <= ends) && all(starts[-1L] == ends[-length(ends)] + 1L)
  if (!ok) internal_error("column panels that do not cover the product's columns once")
}

check_index <- function(entries) {
  if (entries > index_limit) stop(cpp_error("std::logic_error", too_large))
}

# S = H + t(H) as a symmetric dsCMatrix from Matrix's compiled symmpart(), which
# halves. Where every entry of H is positive and normal (relationship matrices),
# halving their sums is exact and nothing cancels: S is doubled back. Otherwise H
# is doubled first, so that halving is exact (also for subnormal sums), unless
# doubling could overflow, and entries that cancel to zero are not stored. Both
# give H + t(H) to the bit; besides symmpart(), the first allocates S's values
# (about half of H's entries), the second H's and a check of S's.
symmetrised <- function(H) {
  if (length(H@x) && isTRUE(min(H@x) >= 2^-1021)) {
    S <- symmpart(H)
    S@x <- 2 * S@x
    return(S)
  }
  half <- .Machine$double.xmax / 2
  big <- length(H@x) && !isTRUE(max(H@x) <= half && min(H@x) >= -half)  # NaN: as big
  if (!big) H@x <- 2 * H@x
  S <- symmpart(H)
  if (big) S@x <- 2 * S@x
  if (!all(S@x != 0)) S <- Matrix::drop0(S)
  S
}

# Y + t(W) for n x n dgCMatrix objects, in one compiled pass: the upper right block
# of symmetrised([0 Y; W 0]).
add_transposed <- function(Y, W) {
  n <- nrow(Y)
  check_index(as.double(length(Y@x)) + length(W@x))
  Z <- dgc(Y, c(2 * n, 2 * n), c(W@p, Y@p[-1L] + length(W@x)), c(W@i + n, Y@i), c(W@x, Y@x))
  H <- symmetrised(Z)
  dgc(Y, c(n, n), H@p[(n + 1L):(2L * n + 1L)], H@i, H@x)
}

# cbind() of dgCMatrix objects in one step: their columns one after the other.
side_by_side <- function(parts) {
  if (length(parts) == 1L) return(parts[[1L]])
  ends <- cumsum(vapply(parts, nnz_of, 0))
  check_index(ends[length(ends)])
  offsets <- as.integer(c(0, ends[-length(ends)]))
  p <- unlist(lapply(seq_along(parts), function(k) {
    pk <- parts[[k]]@p
    if (k == 1L) pk else pk[-1L] + offsets[k]
  }))
  dgc(parts[[1L]], c(nrow(parts[[1L]]), sum(vapply(parts, ncol, 0L))), p,
      unlist(lapply(parts, slot, "i")), unlist(lapply(parts, slot, "x")))
}

# A dgCMatrix from its slots, which are valid by construction, made from another
# one (`like`): new() would check them all again, and its first call in a session
# compiles Matrix's initialize() method (a quarter of a second).
dgc <- function(like, Dim, p, i, x) {
  like@Dim <- as.integer(Dim)
  like@Dimnames <- list(NULL, NULL)
  like@p <- as.integer(p)
  like@i <- i
  like@x <- x
  like@factors <- list()
  like
}
