# The dense way: the routine on dense copies. "pairwise" makes every copy before
# the first product, so memory that cannot be had fails the call (std::bad_alloc)
# before any product, and hands all pairs to the routine in one call: its result
# to the bit, with one n x n buffer (one call per pair, interruptible between
# pairs, cost 25-35% more at n = 3,000 for a fresh n x n result per pair;
# bench/matrix.R's sweep). "suffix" makes each copy as its step needs it, two at a time (dense_bytes()
# counts two), and returns to R after each step, where an interrupt takes effect.
# S as the routine returns it, or for "suffix" its values alone (result.R takes
# them as they are).
dense_cross_terms <- function(ops, ms, method) {
  copy <- function(k) dense_copy(ms[[k]], held_of(ops, k))
  if (method == "suffix") return(suffix_cross_terms(ms, copy, shape = FALSE))
  .Call(`_zentam_relms_compute_cross_terms`, lapply(seq_along(ms), copy))
}

# A plain double matrix is used as it is; anything else as a new double copy,
# made from the converted element (its conversion has warned once already).
dense_copy <- function(m, g) {
  if (!is_matrix_object(m) && is.double(m)) return(plain_values(m))
  dense_of(g)
}

# A Matrix object as a plain matrix, without Matrix's warning about the size of a
# sparse->dense coercion: the package makes these on purpose, after its memory
# checks, and the user asked for none of them.
dense_of <- function(x) {
  if (is.matrix(x)) return(x)
  withCallingHandlers(as.matrix(x), warning = function(w) {
    if (startsWith(conditionMessage(w), "sparse->dense coercion")) invokeRestart("muffleWarning")
  })
}
