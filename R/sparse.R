# Sparse cross terms of dgCMatrix operands. Sums are formed as products with
# stacked identities, [A1, ..., Ak] %*% rbind(I, ..., I): CHOLMOD then adds the
# entries of each position in column order, ((0 + A1) + A2) + ..., in compiled
# code (Matrix 1.5's `+` on two dgCMatrix objects goes through triplets in R
# code and costs several times as much per entry). Each pair's P + t(P) is formed
# on its own, then added to S in pair order; several of them are added at once,
# so that S is rewritten only as often as it doubles.
sparse_cross_terms <- function(els, method) {
  K <- length(els)
  acc <- accumulator()
  if (method == "pairwise") {
    for (i in seq_len(K - 1L)) for (j in (i + 1L):K) acc$add(symmetrised(els[[i]] %*% els[[j]]))
    return(acc$total())
  }
  R <- els[[K]]
  acc$add(symmetrised(els[[K - 1L]] %*% R))
  for (i in rev(seq_len(K - 2L))) {
    R <- sparse_sum(list(R, els[[i + 1L]]))
    acc$add(symmetrised(els[[i]] %*% R))
  }
  acc$total()
}

# S = ((0 + T1) + T2) + ..., the terms held back until they hold as many entries as S.
accumulator <- function() {
  S <- NULL
  pending <- list()
  held <- 0
  flush <- function() {
    if (length(pending)) S <<- sparse_sum(c(if (!is.null(S)) list(S), pending))
    pending <<- list()
    held <<- 0
  }
  list(add = function(term) {
    pending[[length(pending) + 1L]] <<- term
    held <<- held + length(term@x)
    if (held >= max(2^16, if (!is.null(S)) length(S@x) else 0)) flush()
  }, total = function() {
    flush()
    S
  })
}

# P + t(P), each entry P(r, c) + P(c, r).
symmetrised <- function(P) {
  P <- as(P, "generalMatrix")
  sparse_sum(list(P, t(P)))
}

# A1 + ... + Ak of dgCMatrix objects of one shape, summed left to right.
sparse_sum <- function(parts) {
  if (length(parts) == 1L) return(parts[[1L]])
  side_by_side(parts) %*% stacked_identity(nrow(parts[[1L]]), length(parts))
}

# cbind() of dgCMatrix objects in one step: their columns one after the other.
side_by_side <- function(parts) {
  ends <- cumsum(vapply(parts, function(x) as.double(length(x@x)), 0))
  if (ends[length(ends)] > .Machine$integer.max) stop("too many nonzeros")
  offsets <- c(0, ends[-length(ends)])
  p <- unlist(lapply(seq_along(parts), function(k) {
    pk <- parts[[k]]@p
    as.integer(if (k == 1L) pk else pk[-1L] + offsets[k])
  }))
  dgc(c(nrow(parts[[1L]]), length(parts) * ncol(parts[[1L]])), p,
      unlist(lapply(parts, slot, "i")), unlist(lapply(parts, slot, "x")))
}

# A dgCMatrix from its slots, which are valid by construction: new() would check
# them all again.
dgc <- function(Dim, p, i, x) {
  m <- new("dgCMatrix")
  m@Dim <- as.integer(Dim)
  m@p <- as.integer(p)
  m@i <- i
  m@x <- x
  m
}

# rbind(I, ..., I) of k n x n identities, as a dgCMatrix.
stacked_identity <- function(n, k) {
  dgc(c(k * n, n), seq.int(0L, k * n, by = k),
      as.integer(outer(seq_len(k) - 1L, seq_len(n) - 1L, function(b, j) b * n + j)), rep(1, k * n))
}
