# Diagonal blocks. Relationship matrices of unrelated families are block diagonal:
# no entry of any element joins two families. The sparse way forms S a chunk of
# whole families (about `chunk_columns` columns) at a time, where each chunk's
# stacks, products and sums stay small and in cache. At n = 1,000,000 (family data,
# K = 4) this halves the time of one product over the whole matrices and a fifth of
# its peak memory (bench/family.R).

chunk_columns <- 10000

# Where the chunks end, and the order of the individuals that makes families
# contiguous (NULL: as they are), with the elements reordered so (`g`, `gt`: the
# chunks' own copies, general, the operands unchanged). Only for n x n elements
# large enough to split. Families stored apart (a pedigree sorted by generation)
# are made contiguous by the connected components of the elements' joint pattern
# (CSparse's dmperm()), tried where the order as given leaves a chunk far over its
# size. Worked out once a call (the size check and the plan both ask).
chunking <- function(ops) {
  if (is.null(ops$chunks)) ops$chunks <- find_chunks(ops)
  ops$chunks
}

find_chunks <- function(ops) {
  n <- ops$n
  K <- length(ops$g)
  if (n < 2 * chunk_columns || any(ops$rows != n | ops$cols != n)) return(list(order = NULL, ends = n))
  ends <- chunk_ends(block_ends_of(ops))
  if (max(diff(c(0, ends))) <= 4 * chunk_columns) return(list(order = NULL, ends = ends))
  components <- components_of(ops)
  if (is.null(components)) return(list(order = NULL, ends = ends))
  order <- components$order
  g <- lapply(seq_len(K), general_of, ops = ops)
  same <- self_transposed(ops)
  g <- lapply(g, permuted, order = order)
  gt <- lapply(seq_len(K), function(k) if (same[k]) g[[k]] else permuted(ops$gt[[k]], order))
  ends2 <- chunk_ends(block_ends(g, n))
  if (length(ends2) <= length(ends)) return(list(order = NULL, ends = ends))
  list(order = order, ends = ends2, g = g, gt = gt)
}

# The ends of the diagonal blocks of the elements' joint pattern (n x n elements),
# worked out once a call (the chunks and block_room() both ask).
block_ends_of <- function(ops) {
  if (is.null(ops$blocks)) ops$blocks <- block_ends(patterns(ops), ops$n)
  ops$blocks
}

# The stored sparse matrices: general elements, and symmetric ones as their
# triangle.
patterns <- function(ops) {
  xs <- lapply(seq_along(ops$g), held_of, ops = ops)
  xs[!vapply(xs, is.matrix, NA)]
}

# Columns c after which no entry joins a row or column up to c with one past it.
# An entry (r, j) spans min(r, j) to max(r, j); spans that end at column j start
# no earlier than its first row (rows are sorted in each column), and spans that
# start there end no later than its last row. So only each column's first and last
# row matter, taken over the elements (an entry and its mirror image span the same
# columns: no transpose is needed). An empty column takes the first row of the
# next column that stores something and the last row of the one before: spans
# inside real ones, which change nothing. Subscripts are kept whole (x@p, not
# x@p[-1]): R's negative and range subscripts make two or three n-vectors more.
# c is an end where no span that starts at or before c ends past it: `reach[t]` is
# the farthest end of the spans that start at t. O(n) a matrix, whatever its
# nonzeros, in few n-vectors (10 for family data): at n = 10,000,000 each is
# 10,000 fresh pages, a large share of the call where fresh pages are dear
# (Rscript bench/profile.R --pages).
block_ends <- function(xs, n) {
  n <- as.integer(n)
  first <- last <- NULL
  for (x in xs) {
    uplo <- if (.hasSlot(x, "uplo")) x@uplo else ""
    # first rows of columns 1 to n + 1: the last is past every entry (NA), as is
    # every column empty to the end
    if (uplo != "L") {
      first <- if (is.null(first)) x@i[x@p + 1L] + 1L else pmin.int(first, x@i[x@p + 1L] + 1L, na.rm = TRUE)
    }
    # last rows: the columns empty from the start have none (p = 0 picks nothing)
    if (uplo != "U") {
      l <- x@i[x@p] + 1L
      if (length(l) < n) l <- c(integer(n - length(l)), l)
      last <- if (is.null(last)) l else pmax.int(last, l)
    }
  }
  # reach over n + 1 columns: spans of columns with no first row start past the end
  reach <- integer(n + 1L)
  if (!is.null(first)) {
    first[n + 1L] <- n + 1L  # set at once: is.na() below would cost an n-vector
    if (anyNA(first)) first[is.na(first)] <- n + 1L
    reach[first] <- seq_len(n + 1L)  # columns increase: the last one written to a row is the farthest
  }
  if (!is.null(last)) reach <- pmax.int(reach, c(last, 0L))
  ends <- which(cummax(reach) <= seq_len(n + 1L))
  ends[-length(ends)]
}

# Ends of chunks of about chunk_columns columns: the last block end in each
# window of chunk_columns columns (a block that spans windows is a chunk of its own).
chunk_ends <- function(ends) ends[!duplicated(ceiling(ends / chunk_columns), fromLast = TRUE)]

# The individuals ordered by the connected components of the elements' joint
# pattern and the components' sizes, as list(order, sizes), or NULL where all are
# one component. Worked out once a call (the estimates and the chunks both ask),
# without reordering the operands.
components_of <- function(ops) {
  if (is.null(ops$components)) {
    g <- lapply(seq_along(ops$g), general_of, ops = ops)
    ops$components <- list(find_components(g, ops$n))
  }
  ops$components[[1L]]
}

find_components <- function(g, n) {
  U <- Reduce(function(a, b) a | b, lapply(g, function(x) as(x, "nMatrix")))
  U <- U | t(U) | Matrix::Diagonal(n) > 0
  d <- or_else(Matrix::dmperm(U), NULL)
  if (is.null(d) || length(d$r) <= 2L) return(NULL)
  list(order = d$p, sizes = diff(d$r))
}

# x[order, order] for a dgCMatrix: its columns gathered in the new order with rows
# renamed, then sorted by two compiled transposes (Matrix's `[` takes seconds at
# n = 1,000,000).
permuted <- function(x, order) {
  inverse <- integer(length(order))
  inverse[order] <- seq_along(order)
  count <- diff(x@p)[order]
  from <- rep.int(x@p[order], count) + sequence(count)
  y <- dgc(x, dim(x), c(0L, cumsum(count)), inverse[x@i[from] + 1L] - 1L, x@x[from])
  t(t(y))
}

# The columns (and rows) from + 1 to to of a dgCMatrix (or a stored triangle)
# whose entries there lie in those rows. The rows are shifted as they are copied
# (the copy is a temporary that R's arithmetic reuses: one vector, not two).
diagonal_block <- function(x, from, to) {
  range <- if (x@p[to + 1L] > x@p[from + 1L]) (x@p[from + 1L] + 1L):x@p[to + 1L] else integer()
  i <- x@i[range] - as.integer(from)
  # rows outside the block would make Matrix read past its vectors: an error, never
  # a product (a pass over the block's rows, a few per cent of the chunk's time)
  if (length(i) && (min(i) < 0L || max(i) >= to - from)) internal_error("a block's entries reach outside it")
  dgc(x, c(to - from, to - from), x@p[(from + 1L):(to + 1L)] - x@p[from + 1L], i, x@x[range])
}

# The chunks' upper triangles (from the first column on) as one block-diagonal
# dsCMatrix of n columns, each chunk given by the slots of its S already shifted:
# its column ends after the entries before it (p without its leading 0), its rows
# by the columns before it (i), and its values (x).
diagonal_join <- function(parts, n) {
  columns <- vapply(parts, function(s) length(s$p), 0)
  if (sum(columns) != n) internal_error("the chunks do not cover the individuals")
  S <- new("dsCMatrix")
  S@Dim <- as.integer(c(n, n))
  S@uplo <- "U"
  p <- unlist(c(list(0L), lapply(parts, `[[`, "p")))
  i <- unlist(lapply(parts, `[[`, "i"))
  # column ends out of step with the entries would make Matrix read past them
  if (is.unsorted(p) || p[n + 1L] != length(i)) internal_error("the chunks' column ends do not follow their entries")
  S@p <- p
  S@i <- i
  S@x <- unlist(lapply(parts, `[[`, "x"))
  S
}
