# The dense way: the routine on dense copies. Every copy is made before the first
# product, so memory that cannot be had fails the call (std::bad_alloc) before any
# product; the call then returns to R after each pair ("pairwise") or step
# ("suffix"), where an interrupt takes effect.
dense_cross_terms <- function(ops, ms, method) {
  K <- length(ms)
  D <- lapply(seq_len(K), function(k) dense_copy(ms[[k]], ops$g[[k]]))
  if (method == "suffix") return(suffix_cross_terms(D))
  # One call per pair adds each pair as the routine does, S + (P + t(P)), to the
  # bit: the first pair's 0 + T is T, and NaN payloads meet only where NA is
  # stored; then the pairs go to the routine in one call, whose order of NaN
  # operands is its own.
  if (any(vapply(D, anyNA, NA))) return(.Call(`_zentam_relms_compute_cross_terms`, D))
  S <- NULL
  for (i in seq_len(K - 1L)) for (j in (i + 1L):K) {
    term <- .Call(`_zentam_relms_compute_cross_terms`, list(D[[i]], D[[j]]))
    S <- if (is.null(S)) term else S + term
  }
  S
}

# A plain double matrix is used as it is; anything else as a new double copy,
# made from the converted element (its conversion has warned once already).
dense_copy <- function(m, g) {
  if (!is_matrix_object(m) && is.double(m)) return(plain_values(m))
  as.matrix(g)
}
