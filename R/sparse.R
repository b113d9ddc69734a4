# The sparse way: S from sparse operands in few compiled passes, each chunk's
# terms in one stacked product (stacks.R) with the suffix sums of "suffix"
# (sums.R), or with dense products where some elements are held dense (mixed.R).
# Families that no entry joins are formed a chunk at a time (blocks.R): at
# n = 1,000,000 (family data, K = 4) that halved the time of one product over the
# whole matrices, and a fifth of its peak memory with the symmetric elements
# expanded chunk by chunk (Rscript bench/family.R, where fresh memory is slow to
# touch).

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
  pairs <- pairs_of(K)
  stacks <- function(nnz) {
    if (method == "pairwise") sum(nnz[pairs$i]) + 2 * sum(nnz[pairs$j]) else sum(nnz) + nnz[K]
  }
  # the product of column t of Mi and row t of Mj is part of Mi Mj (and of Mi Ri);
  # where the elements split into chunks of at most w columns that no entry joins,
  # no column or row holds more than w entries, and w^2 bounds it. Counts and
  # nonzeros are found exactly where their bounds do not settle it.
  least <- if (any(dense)) Inf else max(diff(c(0, chunking(ops)$ends)))^2
  need <- stacks(nonzeros_of(ops, exact = FALSE)) + least
  # the memory free now is read (a system file) only where the need is not small
  # next to the machine's: a small need that cannot be had fails as bad_alloc in
  # the call
  room <- if (12 * need <= total_memory() / 16) Inf else available_memory() / 12  # entries
  if (least <= index_limit && need <= room) return(invisible())
  entries <- stacks(nonzeros_of(ops))
  if (least > index_limit || entries + least > room) {
    counts <- lapply(seq_len(K), element_counts, ops = ops)
    least <- max(unlist(Map(function(i, j) max(0, counts[[i]]$col * counts[[j]]$row), pairs$i, pairs$j)))
  }
  check_index(least)
  if (entries + least > room) stop(cpp_error("std::bad_alloc", "std::bad_alloc"))
}

# S on the sparse way, as the plan says: with dense products where it holds
# elements dense (mixed.R), otherwise chunk by chunk of whole families where the
# elements are block diagonal (blocks.R), each chunk from its stacked terms. `ops`
# is an environment, so that the whole operands can be let go before a single
# chunk's product.
sparse_cross_terms <- function(ops, plan, budget = stack_budget_entries(), limit = index_limit) {
  method <- plan$method
  if (any(plan$dense)) {
    S <- mixed_cross_terms(ops, method, plan$dense, plan$order)
    return(S + t(S))
  }
  ord <- plan$order
  chunks <- plan$chunks
  ends <- chunks$ends
  if (ends[length(ends)] != ops$n || is.unsorted(ends, strictly = TRUE) || ends[1L] < 1) internal_error("chunk ends that do not split the individuals")
  K <- length(ops$g)
  if (length(ends) == 1L) {
    g <- lapply(seq_len(K), general_of, ops = ops)
    gt <- lapply(seq_len(K), transpose_of, ops = ops)
    release_operands(ops)
    return(chunk_cross_terms(g[ord], gt[ord], method, budget, limit))
  }
  starts <- c(0L, ends[-length(ends)])
  same <- self_transposed(ops)
  # the elements as stored, or the chunks' copies of them in the families' order
  reordered <- !is.null(chunks$order)
  held <- if (reordered) chunks$g else lapply(seq_len(K), held_of, ops = ops)
  gts <- if (reordered) chunks$gt else ops$gt
  sym <- if (reordered) vector("list", K) else ops$sym
  if (reordered) release_operands(ops)
  triangles <- all(vapply(sym, function(x) !is.null(x) && x@uplo == "U", NA))
  recycle <- recycler(max(recycle_bytes, 12 * sum(vapply(held, nnz_of, 0))))
  chunk <- function(c) {
    blocks <- vector("list", K)
    for (k in seq_len(K)) blocks[[k]] <- diagonal_block(held[[k]], starts[c], ends[c])
    if (triangles) return(triangle_cross_terms(blocks[ord], method, budget, limit))
    g <- gt <- vector("list", K)
    for (k in seq_len(K)) {
      if (!is.null(sym[[k]])) {
        g[[k]] <- gt[[k]] <- as(blocks[[k]], "generalMatrix")
      } else {
        g[[k]] <- blocks[[k]]
        gt[[k]] <- if (same[k]) g[[k]] else diagonal_block(gts[[k]], starts[c], ends[c])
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
  if (!reordered) return(S)
  back <- integer(length(chunks$order))
  back[chunks$order] <- seq_along(chunks$order)
  forceSymmetric(permuted(as(S, "generalMatrix"), back), "U")
}

# The execution lets the elements go once it holds what its products need.
release_operands <- function(ops) rm("g", "gt", "sym", envir = ops)

# The chunks' temporaries are let go by R's collections, which reuse their memory
# for the next chunk's. A session whose heap has grown (after large dense work)
# collects rarely, and every chunk then takes fresh pages: twenty family matrices
# at n = 100,000 took 2.0-2.8 s there against 0.9 s in a fresh session, with no
# collection in the call (Rscript bench/lists.R --only=1). The function returned, called before each chunk, asks
# for a minor collection where the process has grown by more than `bytes` (the
# operands' size, at least `recycle_bytes`) since the last look: R is then not
# reusing the chunks' memory. Asked for by a count of the chunks' temporaries
# instead, they slowed n = 10,000,000 by a third: each sweeps R's table of strings
# (the ids; Rscript bench/family.R --large).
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
    pairs <- pairs_of(K)
    left <- g[pairs$i]
    right <- gt[pairs$j]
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

