# Sparse or dense products, decided from the input alone: n, K, the method, the
# nonzeros of each row and column of every element and whether any stores NA,
# NaN or Inf, with the constants below and fixed facts of the machine (machine.R:
# its total memory, its number of cores, which BLAS R is linked to). Nothing is
# timed and nothing depends on the load or on memory that happens to be free, so
# one input takes one way, and gives the same bits, in every session on one
# machine. The two ways are far apart on the inputs the field has (family blocks;
# a dense G among them), close only near 5-10% nonzeros.
#
# The cost model's constants, each the price of one unit of work, fresh memory
# included (first touches of new pages are a large share of both ways' time).
# bench/constants.R refits them from bench/matrix.R's sweep and bench/lists.R's
# pedigrees, and prints each estimate beside its measured time:
#
#   constant                       unit        prices
#   sparse_ns_per_multiply         ns          a multiply-add of the stacked sparse product (both passes)
#   sparse_ns_per_stacked          ns          an entry copied into the stacks (and transposed)
#   sparse_ns_per_output           ns          an entry of H: formed, sorted, copied, symmetrised
#   sparse_ns_per_sum              ns          an entry of a suffix sum
#   sparse_ns_per_dense_multiply   ns          a multiply-add of a sparse by dense product, its result aside
#   dense_ns_per_entry             ns          an entry of a fresh n x n matrix of the dense way's
#   mixed_ns_per_entry             ns          an entry of a fresh n x n matrix of the mixed way's (R's)
#   sparse_seconds_per_call        s           the sparse way's steps around its products (checks, chunks, join)
#   sample_from_seconds            s           H's random-spread cost from which its entries are sampled instead
#   optimised_flops_per_core       flop/s      an optimised BLAS (OpenBLAS, MKL, BLIS, ...) on one core
#   reference_flops                flop/s      the reference BLAS (one core)
sparse_ns_per_multiply <- 2.4
sparse_ns_per_stacked <- 12
sparse_ns_per_output <- 54
sparse_ns_per_sum <- 12
sparse_ns_per_dense_multiply <- 0.25
dense_ns_per_entry <- 4.4
mixed_ns_per_entry <- 4.4
sparse_seconds_per_call <- 0.002
# sampled_output() takes a few milliseconds: it is asked for only where it can
# change an estimate by far more than that.
sample_from_seconds <- 0.05
# Hosts differ about twofold in both ways' speed (the BLAS's flops a core, the
# price of a fresh page): the constants sit between them, so that each estimate
# stays within twice the measured seconds on either, and the choice, which
# compares the two ways on one host, is right on both. Rscript bench/constants.R
# measures them on the machine it runs on.
optimised_flops_per_core <- 60e9
reference_flops <- 1e9

choose_products <- function(ops, method, products, call) {
  dense <- dense_feasible(ops, method)
  # NA, NaN and Inf need dense copies. They are looked for (two passes over every
  # stored value) only where the answer could differ for them: a dense way that is
  # asked for and possible, or chosen by its cost, is the answer either way
  if (products == "dense" && isTRUE(dense)) return("dense")
  if (products == "auto" && isTRUE(dense) && cheaper_way(ops, method) == "dense") return("dense")
  special <- which(non_finite_elements(ops))
  if (length(special)) {
    if (products == "sparse") stop(non_finite(ops, special[1L], "sparse products would drop them (0 * Inf is NaN, not 0): use products = \"auto\" or \"dense\"", call))
    if (!isTRUE(dense)) stop(non_finite(ops, special[1L], paste("only dense copies keep them, and", dense), call))
    return("dense")
  }
  if (products == "dense") stop(dense_infeasible(dense, call))
  "sparse"
}

# The way of the two whose estimate is lower, where dense copies are possible: the
# routine's own bits where the sparse way would hold every element dense anyway,
# and dense copies that fit where the sparse way's memory is surely not there.
cheaper_way <- function(ops, method) {
  plan <- stacking(ops, method)
  if (all(plan$dense) || dense_seconds(ops, method) <= plan$seconds || plan$bytes > total_memory() / 2) "dense" else "sparse"
}

# TRUE where dense copies can be formed: n <= 65,535 and their memory within half
# of the machine's; otherwise why not.
dense_feasible <- function(ops, method) {
  n <- ops$n
  if (n > 65535) return(sprintf("n = %.0f is over the 65,535 rows of dense matrices", n))
  if (any(ops$rows * ops$cols > 4294967295)) return("an element is over 4,294,967,295 entries")
  need <- dense_bytes(ops, method)
  total <- total_memory()
  if (need > total / 2) return(sprintf("dense copies need %s, over half of this machine's %s of memory", gb(need), gb(total)))
  TRUE
}

# The copies and three n x n matrices for "pairwise" (the routine's result and
# product buffer, with room to spare), two copies and five n x n matrices for
# "suffix" (the suffix sum, running sum, term, sums), and one more for the
# symmetric result.
dense_bytes <- function(ops, method) {
  sizes <- ops$rows * ops$cols
  n2 <- ops$n^2
  # with two elements "suffix" is the one product of "pairwise"
  8 * if (method == "pairwise" || length(sizes) <= 2L) sum(sizes) + 4 * n2 else 2 * max(sizes) + 6 * n2
}

gb <- function(bytes) sprintf("%.1f GB", bytes / 1e9)

dense_seconds <- function(ops, method) {
  K <- length(ops$g)
  steps <- if (method == "pairwise") K * (K - 1) / 2 else K - 1
  flops <- 2 * ops$rows[1L] * ops$cols[1L] * ops$cols[K] * steps
  entries <- sum(ops$rows * ops$cols) + 3 * steps * ops$n^2
  flops / blas_flops_per_second() + 1e-9 * dense_ns_per_entry * entries
}

# How the sparse way forms the terms, and what it costs: which elements it holds
# dense (mixed.R), the seconds and the bytes, from the nonzeros of each column and
# row: its multiplies (exact), the entries copied into the stacks, those of suffix
# sums and of H (filled(), or the sample of sampled_output()). Worked out once a
# call (the choice and the sparse way both ask).
stacking <- function(ops, method) {
  if (is.null(ops$stackings[[method]])) ops$stackings[[method]] <- stacking_plan(ops, method)
  ops$stackings[[method]]
}

stacking_plan <- function(ops, method) {
  K <- length(ops$g)
  n <- ops$n
  nnz <- nonzeros_of(ops)
  stored <- stored_dense(ops)
  if (n == 0) return(list(dense = stored, seconds = 0, bytes = 0))
  counts <- lapply(seq_len(K), element_counts, ops = ops)
  room <- block_room(ops)
  rows_of <- function(ks) right_rows(counts, ks)
  # the terms in the order the ways take the elements (suffix_order())
  terms <- cross_terms_of(K, method, suffix_order(ops, method))
  multiplies <- term_multiplies(counts, terms)
  sums <- if (method == "suffix" && K > 2L) sum(vapply(terms[-length(terms)], function(p) sum(rows_of(p[[2L]])), 0)) else 0
  # a suffix sum holds the entries of its rows (above), not the sum of its terms'
  stacked <- sum(vapply(terms, function(p) nnz[p[[1L]]] + 2 * if (length(p[[2L]]) == 1L) nnz[p[[2L]]] else sum(rows_of(p[[2L]])), 0))
  # the all-sparse way's work, each priced by its constant; H holds no more
  # entries than the elements' joint pattern squared
  spread <- filled(multiplies, room)
  most <- if (1e-9 * sparse_ns_per_output * spread >= sample_from_seconds) sampled_output(ops, which(!stored), sum(multiplies)) else Inf
  work <- c(multiply = sum(multiplies), stacked = stacked, output = min(spread, most), sum = sums)
  seconds_of <- function(dense) {
    if (any(dense)) return(mixed_seconds(ops, terms, dense, multiplies, nnz, room, most))
    sparse_seconds_per_call + 1e-9 * sum(sparse_ns_per_work() * work)
  }
  dense <- cheapest_dense(stored, dense_candidates(ops, stored), seconds_of, function(d) mixed_bytes(ops, d))
  # all sparse: the stacks, and H and S (12 bytes an entry, S about as many as H)
  bytes <- if (any(dense)) mixed_bytes(ops, dense) else 12 * (stacked + 2 * work[["output"]])
  list(dense = dense, seconds = seconds_of(dense), bytes = bytes, work = work)
}

# Nonzeros of the rows of the right side of a term, elements ks: a suffix sum's
# rows hold at least the most of any of its terms' rows, exactly that where their
# patterns nest, as those of A, D, A*A and A*D do.
right_rows <- function(counts, ks) if (length(ks) == 1L) counts[[ks]]$row else do.call(pmax, lapply(counts[ks], `[[`, "row"))

# Multiply-adds of each term's sparse product: a column of its left side meets a
# row of its right side.
term_multiplies <- function(counts, terms) vapply(terms, function(p) sum(counts[[p[[1L]]]]$col * right_rows(counts, p[[2L]])), 0)

sparse_ns_per_work <- function() {
  c(multiply = sparse_ns_per_multiply, stacked = sparse_ns_per_stacked, output = sparse_ns_per_output, sum = sparse_ns_per_sum)
}

# The elements held dense: those stored dense, and of the candidates the set whose
# products cost least (each set costs the terms it changes: a sparse by sparse
# product of two 5%-filled pedigree matrices takes a few per cent of the dense
# one's time, a dense G by a sparse A costs n x nnz(A) either way), among the sets whose
# dense matrices fit in half of the machine's memory. Every set is tried for up to
# ten candidates (1,024 sets of a few vector sums each); past that, candidates are
# added one at a time while one pays.
cheapest_dense <- function(stored, candidates, seconds_of, bytes_of) {
  fits <- function(d) !any(d & !stored) || bytes_of(d) <= total_memory() / 2
  best <- stored
  if (!length(candidates)) return(best)
  if (length(candidates) <= 10L) {
    cost <- seconds_of(best)
    for (set in seq_len(2^length(candidates) - 1L)) {
      d <- stored
      d[candidates[bitwAnd(set, 2^(seq_along(candidates) - 1L)) > 0]] <- TRUE
      if (!fits(d)) next
      s <- seconds_of(d)
      if (s < cost) {
        best <- d
        cost <- s
      }
    }
    return(best)
  }
  repeat {
    tries <- lapply(candidates[!best[candidates]], function(k) replace(best, k, TRUE))
    tries <- Filter(fits, tries)
    if (!length(tries)) return(best)
    costs <- vapply(tries, seconds_of, 0)
    if (min(costs) >= seconds_of(best)) return(best)
    best <- tries[[which.min(costs)]]
  }
}

# Elements stored dense as read (a genomic G): always held dense.
stored_dense <- function(ops) vapply(ops$g, is.matrix, NA)

# Sparse elements filled enough that holding them dense could pay for some product.
dense_candidates <- function(ops, stored) {
  may <- which(may_be_dense(ops) & !stored)
  may[nonzeros_of(ops, may) >= dense_share() * ops$n * ops$n]
}

# Bytes of the dense matrices the mixed way holds: the elements held dense, H and
# the term added to it, and a transpose or suffix sum.
mixed_bytes <- function(ops, dense) 8 * ops$n^2 * (sum(dense) + 3)

# Room for the entries of H: the sum of the squares of the diagonal blocks that no
# entry of any sparse element joins (families), n^2 where they are one block.
# Families stored apart (a pedigree sorted by generation) are found as the
# components of the joint pattern where the chunks would look for them too.
block_room <- function(ops) {
  if (is.null(ops$room)) {
    n <- ops$n
    sizes <- n
    if (all(ops$rows == n & ops$cols == n) && n > 0) {
      sizes <- diff(c(0, block_ends_of(ops)))
      components <- if (n >= 2 * chunk_columns && max(sizes) > 4 * chunk_columns && !any(stored_dense(ops))) components_of(ops)
      if (!is.null(components)) sizes <- components$sizes
    }
    ops$room <- min(ops$rows[1L] * ops$cols[1L], sum(as.double(sizes)^2))
  }
  ops$room
}

# The terms (left element, right elements) of the stacked product: the pairs in
# pair order, or each element before the last with the elements after it (the
# suffix sums), the elements taken in the order `ord`.
cross_terms_of <- function(K, method, ord = seq_len(K)) {
  if (method == "pairwise" || K < 2L) {
    pairs <- pairs_of(K)
    Map(list, pairs$i, pairs$j)
  } else {
    lapply(seq_len(K - 1L), function(i) list(ord[i], ord[(i + 1L):K]))
  }
}

# The elements the sparse way holds dense (stacking_plan()); none, without the
# counts, where no element is stored dense or filled enough to be a candidate.
held_dense <- function(ops, method) {
  if (!any(may_be_dense(ops))) return(logical(length(ops$g)))
  stacking(ops, method)$dense
}

# The elements held_dense() could hold, by the bound of their nonzeros alone.
may_be_dense <- function(ops) {
  n <- ops$n
  K <- length(ops$g)
  if (!all(ops$rows == n & ops$cols == n) || K < 2L || n == 0) return(logical(K))
  nonzeros_of(ops, exact = FALSE) >= dense_share() * n * n
}

# Entries of H written by products of `multiplies` multiply-adds, spread at random
# over `room` positions (the families' blocks, or all n^2).
filled <- function(multiplies, room) {
  room * -expm1(sum(log1p(-pmin(multiplies / room * (1 - 1e-16), 1 - 1e-16))))
}

# Entries of U %*% U, U the joint pattern of elements ks (all n x n), from a
# sample of evenly spaced columns: H holds no more. Where the elements are one
# block, as a connected pedigree's are, their products meet the same relatives
# again and again, far from the random spread filled() assumes: at n = 20,000
# (A 0.18% filled, K = 4; Rscript bench/lists.R --only=8) H has 9.1 million
# entries, where 110 million multiply-adds at random would fill 109 million.
# Inf where it is not looked at: fewer than 1,024 individuals, elements of other
# shapes, or a sample that would take more than 5 million multiply-adds
# (`multiplies` is the terms' whole product's); at most a quarter of the columns
# are taken. The columns depend on n alone, so the estimate is the input's.
sampled_output <- function(ops, ks, multiplies) {
  n <- ops$n
  K <- length(ops$g)
  if (n < 1024 || !length(ks) || !all(ops$rows == n & ops$cols == n) || !(multiplies > 0)) return(Inf)
  columns <- min(256, n / 4, floor(5e6 * n / multiplies))
  if (columns < 32) return(Inf)
  key <- paste(c(ks, columns), collapse = " ")
  if (is.null(ops$sampled[[key]])) {
    ones <- lapply(ks, function(k) {
      x <- held_of(ops, k)
      x <- if (is(x, "dsCMatrix")) as(x, "generalMatrix") else x
      dgc(x, x@Dim, x@p, x@i, rep(1, length(x@x)))  # a pattern of ones: nothing cancels
    })
    U <- sum_of(ones)
    at <- unique(round(seq(1, n, length.out = columns)))
    ops$sampled[[key]] <- nnz_of(U %*% U[, at, drop = FALSE]) * n / length(at)
  }
  ops$sampled[[key]]
}

# Elements with at least this share of nonzeros are held dense where any is: a
# sparse by dense product costs sparse_ns_per_dense_multiply a nonzero and column,
# a dense one 2 n^3 flops.
dense_share <- function() min(0.5, 2e9 / (blas_flops_per_second() * sparse_ns_per_dense_multiply))

mixed_seconds <- function(ops, terms, dense, multiplies, nnz, room, most = Inf) {
  n <- ops$n
  per_term <- vapply(seq_along(terms), function(k) {
    a <- terms[[k]][[1L]]
    b <- terms[[k]][[2L]]
    if (dense[a] && any(dense[b])) return(dense_term_seconds(n))
    if (dense[a] || any(dense[b])) return(sparse_dense_term_seconds(n, if (dense[a]) sum(nnz[b]) else nnz[a]))
    1e-9 * (sparse_ns_per_multiply * multiplies[k] + sparse_ns_per_output * min(filled(multiplies[k], room), most))
  }, 0)
  sparse_seconds_per_call + sum(per_term) + mixed_fixed_seconds(n, sum(dense))
}

# A mixed term's seconds, from the fresh n x n matrices it takes: a dense one the
# product and the sum; a sparse by dense one (`sparse` nonzeros) also Matrix's
# copies of its dense operand and result, which take most of its time.
dense_term_seconds <- function(n) 2 * n^3 / blas_flops_per_second() + 1e-9 * mixed_ns_per_entry * n * n * 2

sparse_dense_term_seconds <- function(n, sparse) 1e-9 * (sparse_ns_per_dense_multiply * sparse * n + mixed_ns_per_entry * n * n * 4)

# The mixed way's own n x n matrices: for each of the `held` elements held dense,
# and H with its transpose or suffix sum.
mixed_fixed_seconds <- function(n, held) 1e-9 * mixed_ns_per_entry * n * n * (2 * held + 2)
