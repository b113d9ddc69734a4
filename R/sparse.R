# The sparse way: S from general dgCMatrix operands in few compiled passes.
#
# All pairs' products go into one CHOLMOD product of stacked operands,
#   H = [A1 ... Am] %*% rbind(B1, ..., Bm) = sum over blocks of Ab Bb,
# whose column workspace adds the terms of each entry in block order; S is then
# H + t(H), formed once per call by Matrix's compiled symmpart() (which adds
# 0.5 H(r, c) + 0.5 H(c, r); halving and doubling are exact but for subnormal
# values). "pairwise" stacks the pairs (Mi, Mj) in pair order; "suffix" stacks
# (Mi, Ri) with the suffix sums Ri.
# On a machine where fresh memory is costly every intermediate counts: at
# n = 1,000,000 (family data, K = 4) this takes about a third of the time of
# one product per pair followed by sparse sums (bench/family.R).
#
# Sizes are checked from the exact numbers of multiplies before anything is
# formed: no object handed to Matrix may hold 2^31 or more entries (its index
# type; CHOLMOD's count of them overflows past it).

index_limit <- 2147483647

# The stacked operands of each pair, or of each suffix term (choice.R decides):
# left blocks and the transposes of the right ones. `ops` is an environment, so
# that the operands can be let go before the product.
sparse_cross_terms <- function(ops, method, budget = stack_budget_entries(), limit = index_limit) {
  K <- length(ops$g)
  plan <- stacking(ops, method)
  if (plan$pairs) {
    i <- rep.int(seq_len(K - 1L), (K - 1L):1)
    j <- unlist(lapply(seq_len(K - 1L), function(a) (a + 1L):K))
    left <- ops$g[i]
    right <- ops$gt[j]
  } else {
    left <- ops$g[-K]
    right <- suffix_transposes(ops)
  }
  rm("g", "gt", envir = ops)
  H <- NULL
  groups <- batches(left, right, budget)
  for (batch in groups) {
    Rv <- t(side_by_side(right[batch]))
    L <- side_by_side(left[batch])
    if (length(groups) == 1L) rm(left, right)
    if (length(L@x) > 1e7) gc(verbose = FALSE, full = FALSE)  # let the operands go before the product's memory
    Hb <- stacked_product(L, Rv, if (length(groups) == 1L) plan$multiplies, limit)
    rm(L, Rv)
    H <- if (is.null(H)) Hb else add_transposed(H, t(Hb))
  }
  doubled(symmpart(H))
}

# t(R_i) for R_i = M_{i+1} + ... + M_K, from i = K - 1 down: R_i = R_{i+1} + M_{i+1}.
suffix_transposes <- function(ops) {
  K <- length(ops$g)
  R <- vector("list", K - 1L)
  R[[K - 1L]] <- ops$gt[[K]]
  for (i in rev(seq_len(K - 2L))) R[[i]] <- add_transposed(R[[i + 1L]], ops$g[[i + 1L]])
  R
}

# Y + t(W) for n x n dgCMatrix objects, in one compiled pass: the upper right block
# of symmpart([0 Y; W 0]) holds 0.5 Y(r, c) + 0.5 W(c, r), doubled.
add_transposed <- function(Y, W) {
  n <- nrow(Y)
  check_index(as.double(length(Y@x)) + length(W@x))
  Z <- dgc(Y, c(2 * n, 2 * n), c(W@p, Y@p[-1L] + length(W@x)), c(W@i + n, Y@i), c(W@x, Y@x))
  H <- symmpart(Z)
  dgc(Y, c(n, n), H@p[(n + 1L):(2L * n + 1L)], H@i, 2 * H@x)
}

# A symmetric result of symmpart(), doubled: S(r, c) = H(r, c) + H(c, r).
doubled <- function(S) {
  S@x <- 2 * S@x
  S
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

# L %*% Rv, split into column panels when its multiplies could make more entries
# than Matrix can index.
stacked_product <- function(L, Rv, total = NULL, limit = index_limit) {
  # multiplies of the whole product, from L's column and Rv's row counts
  if (is.null(total)) total <- sum(as.double(diff(L@p)) * tabulate(Rv@i + 1L, nrow(Rv)))
  if (min(total, as.double(nrow(L)) * ncol(Rv)) <= limit) return(L %*% Rv)
  ends <- panel_ends(column_multiplies(L, Rv), limit)
  starts <- c(1L, ends[-length(ends)] + 1L)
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

check_index <- function(entries) {
  if (entries > index_limit) stop(cpp_error("std::logic_error", too_large))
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
