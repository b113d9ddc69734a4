# The sparse way: S from sparse operands in few compiled passes.
#
# A chunk's terms go into one CHOLMOD product of stacked operands,
#   H = [A1 ... Am] %*% rbind(B1, ..., Bm) = sum over blocks of Ab Bb,
# whose column workspace adds the terms of each entry in block order: the pairs
# (Mi, Mj) in pair order for "pairwise", (Mi, Ri) with the suffix sums Ri for
# "suffix" (their sums: sums.R). S = H + t(H) is then formed once by Matrix's
# compiled symmpart().
# Families that no entry joins are formed a chunk at a time (blocks.R): at
# n = 1,000,000 (family data, K = 4) that halved the time of one product over the
# whole matrices, and a fifth of its peak memory with the symmetric elements
# expanded chunk by chunk (bench/family.R, on this project's machine, where fresh
# memory is slow to touch).
#
# Each entry of an operand is copied three times between the input and the
# product, whatever the number of chunks: cut into its chunk's block with its rows
# shifted (diagonal_block()), expanded from its stored triangle (Matrix's compiled
# coercion, once a block), and stacked (side_by_side()); CHOLMOD transposes the
# right-hand stack once more inside tcrossprod(). Measured against this, a chunk at
# n = 1,000,000 (family data): stacks made by Matrix's cbind2() of the triangles
# (CHOLMOD expanding them inside) took 10-30% longer, and a product for each pair
# summed afterwards twice as long (each writes an H of its own).
#
# Sizes are checked from the exact numbers of multiplies before anything is
# formed: no object handed to Matrix may hold 2^31 or more entries (its index
# type; CHOLMOD's count of them overflows past it).

index_limit <- 2147483647

# The least growth of the process between chunks that asks for a collection.
recycle_bytes <- 128e6

minor_collection <- function() invisible(gc(verbose = FALSE, full = FALSE))

# Stacked operands are kept within an eighth of the machine's memory.
stack_budget_entries <- function() total_memory() / 8 / 12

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

# S on the sparse way: chunk by chunk of whole families where the elements are
# block diagonal (blocks.R), each chunk from its stacked terms, or with dense
# products where some elements are dense (mixed.R). `ops` is an environment, so
# that the whole operands can be let go before a single chunk's product.
sparse_cross_terms <- function(ops, method, budget = stack_budget_entries(), limit = index_limit) {
  dense <- held_dense(ops, method)
  if (any(dense)) {
    S <- mixed_cross_terms(ops, method, dense)
    return(S + t(S))
  }
  ord <- suffix_order(ops, method)
  chunks <- chunking(ops)
  ends <- chunks$ends
  if (ends[length(ends)] != ops$n || is.unsorted(ends, strictly = TRUE) || ends[1L] < 1) internal_error("chunk ends that do not split the individuals")
  K <- length(ops$g)
  if (length(ends) == 1L) {
    g <- lapply(seq_len(K), general_of, ops = ops)
    gt <- lapply(seq_len(K), transpose_of, ops = ops)
    rm("g", "gt", "sym", envir = ops)
    return(chunk_cross_terms(g[ord], gt[ord], method, budget, limit))
  }
  starts <- c(0L, ends[-length(ends)])
  same <- self_transposed(ops)
  twins <- vapply(seq_len(K), twin_of, 0L, ops = ops)
  triangles <- all(vapply(ops$sym, function(x) !is.null(x) && x@uplo == "U", NA))
  recycle <- recycler(max(recycle_bytes, 12 * sum(vapply(seq_len(K), function(k) nnz_of(held_of(ops, k)), 0))))
  chunk <- function(c) {
    blocks <- vector("list", K)
    for (k in seq_len(K)) blocks[[k]] <- diagonal_block(held_of(ops, k), starts[c], ends[c], if (twins[k]) blocks[[twins[k]]])
    if (triangles) return(triangle_cross_terms(blocks[ord], method, budget, limit))
    g <- gt <- vector("list", K)
    for (k in seq_len(K)) {
      if (!is.null(ops$sym[[k]])) {
        g[[k]] <- gt[[k]] <- as(blocks[[k]], "generalMatrix")
      } else {
        g[[k]] <- blocks[[k]]
        gt[[k]] <- if (same[k]) g[[k]] else diagonal_block(ops$gt[[k]], starts[c], ends[c])
      }
    }
    chunk_cross_terms(g[ord], gt[ord], method, budget, limit)
  }
  # each chunk's S is kept with its rows and column ends already where they go in
  # the whole, while it is small: the join is then one copy of each slot
  parts <- vector("list", length(ends))
  entries <- 0
  for (c in seq_along(ends)) {
    recycle()
    s <- chunk(c)
    parts[[c]] <- list(p = s@p[-1L] + as.integer(entries), i = s@i + starts[c], x = s@x)
    entries <- entries + length(s@x)
    check_index(entries)
  }
  S <- diagonal_join(parts, ops$n)
  if (is.null(chunks$order)) return(S)
  back <- integer(length(chunks$order))
  back[chunks$order] <- seq_along(chunks$order)
  forceSymmetric(permuted(as(S, "generalMatrix"), back), "U")
}

# The order in which the sparse way takes the elements. S of symmetric elements
# does not depend on it (each pair adds Mi Mj + Mj Mi), but "suffix"'s cost does:
# the suffix sum R_i holds the patterns of every element after i. Taken fullest
# first, the sparse ones come last and so do their sums: family data (A, D, A*A,
# A*D) taken as A, A*A, D, A*D multiply 9% less and stack a third fewer entries,
# and took 1.26 s instead of 1.46 at n = 1,000,000 (bench/family.R's data); a
# dense G given after A, D and A*A of 4,000 (families) makes every suffix sum
# dense and every term a sparse by dense product: 1.54 s, against 0.62 s with G
# taken first. Ties keep the list's order; the order is the input's alone, so the
# bits are the same on every run. Worked out once a call (the plan and the way
# both ask). Only a pair whose order changes needs both elements symmetric, so
# only the elements of such pairs are compared with their transposes: a G given
# first stays first, and is not (its transpose took 0.2 s of a 0.65 s call at
# n = 4,000).
suffix_order <- function(ops, method) {
  K <- length(ops$g)
  if (method != "suffix" || K < 3L) return(seq_len(K))
  if (is.null(ops$order)) {
    ord <- sorted_order(ops)
    at <- order(ord)  # where each element goes
    swapped <- vapply(seq_len(K), function(k) any(sign(seq_len(K) - k) != sign(at - at[k])), NA)
    symmetric <- all(vapply(which(swapped), symmetric_element, NA, ops = ops))
    ops$order <- if (any(swapped) && symmetric) ord else seq_len(K)
  }
  ops$order
}

sorted_order <- function(ops) order(nonzeros_of(ops, exact = FALSE), decreasing = TRUE, method = "radix")

# The orders suffix_order() can give, for a caller that holds for either: the list's
# and the nonzeros', without comparing dense elements with their transposes (three
# of 599 took 5.7 ms of a 30 ms call, whose way was dense).
suffix_orders <- function(ops, method) {
  if (!is.null(ops$order) || method != "suffix" || length(ops$g) < 3L) return(list(suffix_order(ops, method)))
  unique(list(seq_along(ops$g), sorted_order(ops)))
}

# Whether element k equals its transpose: a sparse one as the operands hold it,
# a dense one by its values, to the bit (R's tcrossprod() makes a genomic G so).
symmetric_element <- function(ops, k) {
  if (holds_self_transposed(ops, k)) return(TRUE)
  x <- ops$g[[k]]
  if (!is.matrix(x)) return(FALSE)
  tx <- t(x)
  attributes(tx) <- attributes(x)
  identical(x, tx)
}

# The chunks' temporaries are let go by R's collections, which reuse their memory
# for the next chunk's. A session whose heap has grown (after large dense work)
# collects rarely, and every chunk then takes fresh pages: twenty family matrices
# at n = 100,000 took 2.0-2.8 s there against 0.9 s in a fresh session, with no
# collection in the call. The function returned, called before each chunk, asks
# for a minor collection where the process has grown by more than `bytes` (the
# operands' size, at least `recycle_bytes`) since the last look: R is then not
# reusing the chunks' memory. Asked for by a count of the chunks' temporaries
# instead, they slowed n = 10,000,000 by a third: each sweeps R's table of strings
# (the ids), 0.15 s there.
recycler <- function(bytes) {
  last <- resident_bytes()
  function() {
    now <- resident_bytes()
    if (isTRUE(now - last > bytes)) {
      minor_collection()
      last <<- resident_bytes()
    } else if (isTRUE(now < last)) {
      last <<- now
    }
  }
}

# One chunk's S from its stacked terms: "pairwise" stacks the pairs (Mi, Mj) in
# pair order, "suffix" its K - 1 terms (Mi, Ri) with the suffix sums Ri.
chunk_cross_terms <- function(g, gt, method, budget, limit) {
  K <- length(g)
  if (method == "pairwise") {
    i <- rep.int(seq_len(K - 1L), (K - 1L):1)
    j <- unlist(lapply(seq_len(K - 1L), function(a) (a + 1L):K))
    left <- g[i]
    right <- gt[j]
  } else {
    left <- g[-K]
    right <- suffix_transposes(gt)
  }
  rm(g, gt)
  stacked_cross_terms(left, right, budget, limit)
}

# A chunk of elements that are all symmetric and store their upper triangles
# (family matrices as Matrix keeps them): the suffix sums are added up on the
# triangles, half the entries, and each operand expanded once.
triangle_cross_terms <- function(blocks, method, budget, limit) {
  K <- length(blocks)
  if (method == "pairwise") {
    g <- lapply(blocks, as, Class = "generalMatrix")
    return(chunk_cross_terms(g, g, method, budget, limit))
  }
  left <- lapply(blocks[-K], as, Class = "generalMatrix")
  right <- lapply(suffix_transposes(blocks), as, Class = "generalMatrix")
  rm(blocks)
  stacked_cross_terms(left, right, budget, limit)
}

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
