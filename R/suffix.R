# method = "suffix" for lists of plain matrices: S = sum over i of T_i + t(T_i),
# T_i = M_i R_i with R_i = M_{i+1} + ... + M_K, so K - 1 products instead of
# K(K - 1) / 2, each through the routine on list(M_i, R_i).

# Storage types whose conversion to double can neither warn nor fail, so that the
# suffix sums see exactly the values the routine would.
suffix_types <- c("double", "integer", "logical", "raw")

# The elements as plain matrices (no class; S4 objects other than Matrix ones
# included) when the suffix sums apply: three or more n x n matrices (n <= 65535)
# of double, integer, logical or raw storage, which the routine could fail on
# only for memory. NULL otherwise: the routine then gives "pairwise"'s result,
# errors and warnings.
suffix_operands <- function(ms) {
  K <- length(ms)
  if (K < 3L) return(NULL)
  n <- NULL
  for (k in seq_len(K)) {
    m <- plain_values(ms[[k]])
    d <- plain_shape(m)
    if (is.null(d) || !typeof(m) %in% suffix_types) return(NULL)
    if (is.null(n)) n <- d[1L]
    if (d[1L] != n || d[2L] != n) return(NULL)
    ms[[k]] <- m
  }
  if (n > 65535L) return(NULL)
  ms
}

as_double_matrix <- function(m) {
  if (!is.double(m)) storage.mode(m) <- "double"
  m
}

# Going from i = K - 1 down, one suffix sum lives at a time, and one element as
# the routine reads it: `element(k)` gives element k (the Matrix path's dense way
# makes its dense copy there, so that two copies live at a time, not K). No
# collection is asked for: a full one costs in proportion to everything the session
# holds (in a busy session more than a product at n = 1,800; Rscript bench/lists.R
# --only=5), and R's own collections, which the large matrices each step leaves
# behind set off, are mostly of the young generation alone. `shape = FALSE` gives
# S's n x n values alone, for a caller that stores them as they are (result.R).
suffix_cross_terms <- function(ms, element = function(k) ms[[k]], shape = TRUE) {
  K <- length(ms)
  as_bad_alloc_if_memory({
    left <- element(K - 1L)
    R <- element(K)
    n <- nrow(R)
    S <- .Call(`_zentam_relms_compute_cross_terms`, list(left, R))
    for (i in rev(seq_len(K - 2L))) {
      R <- as_double_matrix(R) + as_double_matrix(left)
      left <- element(i)
      S <- S + .Call(`_zentam_relms_compute_cross_terms`, list(left, R))
    }
    attributes(S) <- if (shape) list(dim = c(n, n))
    S
  })
}
