# The order in which the sparse and mixed ways take the elements. S of symmetric
# elements does not depend on it (each pair adds Mi Mj + Mj Mi), but "suffix"'s cost
# does: the suffix sum R_i holds the patterns of every element after i. Taken
# fullest first, the sparse ones come last and so do their sums: family data (A, D,
# A*A, A*D) taken as A, A*A, D, A*D multiply 9% less and stack a third fewer
# entries, and took 1.26 s instead of 1.46 at n = 1,000,000 (bench/family.R's data);
# a dense G given after A, D and A*A of 4,000 (families) makes every suffix sum
# dense and every term a sparse by dense product: 1.54 s, against 0.62 s with G
# taken first. The key is each element's entries as read (operands()), never the
# exact counts that the plan may or may not have worked out by then: one input,
# one order, one set of bits. Ties keep the list's order. Worked out once a call
# (the plan and the way both ask). Only a pair whose order changes needs both
# elements symmetric, so only the elements of such pairs are compared with their
# transposes: a G given first stays first, and its n x n transpose is not made.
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

sorted_order <- function(ops) order(ops$stored, decreasing = TRUE, method = "radix")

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
