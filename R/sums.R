# Sums of sparse operands: the suffix sums of the sparse way, added up on the
# chunks' triangles or general blocks in one compiled pass each.

# t(R_i) for R_i = M_{i+1} + ... + M_K, i = 1 ... K - 1, one step at a time:
# t(R_i) = t(R_{i+1}) + t(M_{i+1}), each sum at the cost of its terms' nonzeros.
suffix_transposes <- function(gt) {
  K <- length(gt)
  R <- vector("list", K - 1L)
  R[[K - 1L]] <- gt[[K]]
  maps <- new.env(parent = emptyenv())
  for (i in rev(seq_len(K - 2L))) R[[i]] <- sparse_sum(R[[i + 1L]], gt[[i + 1L]], maps)
  R
}

# a + b for dgCMatrix objects of one shape (or the stored triangles of two
# symmetric ones), each entry a_ij + b_ij as one addition. Elements that store
# the same positions (A and A*A, D and A*D) add their values alone; where one
# pattern holds the other (D's within A's), the smaller one's values are added at
# their positions in the larger, found by one compiled pass over the sorted
# positions (findInterval()); others in one compiled product,
# [a b] %*% rbind(I, I) (Matrix's `+` of two dgCMatrix objects goes through
# triplets, several times slower).
sparse_sum <- function(a, b, maps = NULL) {
  if (identical(a@p, b@p) && identical(a@i, b@i)) {
    a@x <- a@x + b@x
    return(a)
  }
  if (length(b@x) > length(a@x)) {
    swap <- a
    a <- b
    b <- swap
  }
  at <- position_map(a, b, maps)
  if (!is.null(at)) {
    a@x[at] <- a@x[at] + b@x
    return(a)
  }
  general <- lapply(list(a, b), function(x) dgc(general_prototype(), x@Dim, x@p, x@i, x@x))
  as_like(sum_of(general), a)
}

# The sum of dgCMatrix objects of one shape in one compiled product,
# [X1 ... Xk] %*% rbind(I, ..., I).
sum_of <- function(xs) {
  k <- length(xs)
  m <- ncol(xs[[1L]])
  I <- dgc(xs[[1L]], c(k * m, m), k * (0:m), as.integer(outer(m * (seq_len(k) - 1L), 0:(m - 1L), `+`)), rep(1, k * m))
  side_by_side(xs) %*% I
}

# Where b's entries are among a's, or NULL where some are not. The suffix sums of
# one chunk ask for the same map again (A*A + A*D, then + D: D's pattern within
# A's), so the last one is kept in `maps` (an environment) where one is given.
position_map <- function(a, b, maps = NULL) {
  if (!is.null(maps$at) && identical(maps$a, list(a@p, a@i)) && identical(maps$b, list(b@p, b@i))) return(maps$at)
  ka <- position_keys(a)
  kb <- position_keys(b)
  at <- findInterval(kb, ka)
  if (!all(at > 0L) || !identical(ka[at], kb)) at <- NULL
  if (!is.null(maps)) list2env(list(a = list(a@p, a@i), b = list(b@p, b@i), at = at), maps)
  at
}

# Each entry's place in column-major order, sorted as a dgCMatrix stores its
# entries; doubles, which findInterval() would otherwise convert them to.
position_keys <- function(x) rep.int(seq_len(ncol(x)) - 1, diff(x@p)) * nrow(x) + x@i

# A dgCMatrix's slots in the class of `like` (a triangle stays a dsCMatrix).
as_like <- function(x, like) if (is(like, "dgCMatrix")) x else dgc(like, x@Dim, x@p, x@i, x@x)

# An empty dgCMatrix to make others from (see dgc()).
general_prototype <- function() once("dgCMatrix", methods::new("dgCMatrix"))
