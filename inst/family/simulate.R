# A simulated family study: pedigrees, then the additive (A) and dominance (D)
# relationship matrices and their Hadamard products A*A and A*D, stored as the
# field stores them (symmetric sparse dsCMatrix, individuals named).
# Used by the package's vignette and benchmarks:
#   source(system.file("family", "simulate.R", package = "zentam"))

# Families of 2 to 4 generations: a founder couple, 1 to 4 children per couple,
# and about half of the children found couples of their own with a new founder.
# Returns one row per individual, parents before their children; sire and dam
# are row numbers, 0 where unknown.
simulate_families <- function(n, generations = 2:4) {
  sire <- dam <- family <- integer(n)
  k <- 0L
  f <- 0L
  add <- function(s, d) {
    k <<- k + 1L
    sire[k] <<- s
    dam[k] <<- d
    family[k] <<- f
    k
  }
  while (k < n - 1L) {
    f <- f + 1L
    couples <- list(c(add(0L, 0L), add(0L, 0L)))
    for (g in seq_len(sample(generations, 1L) - 1L)) {
      children <- unlist(lapply(couples, function(p) vapply(seq_len(sample(4L, 1L)), function(i) {
        if (k < n) add(p[1L], p[2L]) else NA_integer_
      }, 0L)))
      children <- children[!is.na(children)]
      founding <- children[runif(length(children)) < 0.5]
      couples <- lapply(founding, function(child) if (k < n) c(child, add(0L, 0L)))
      couples <- Filter(Negate(is.null), couples)
      if (!length(couples)) break
    }
  }
  if (k < n) add(0L, 0L)
  data.frame(id = sprintf("ID%06d", seq_len(n)), family = family, sire = sire, dam = dam)
}

# One closed population over `generations` generations of random mating: its
# relationships spread until nearly everyone is related to everyone.
simulate_population <- function(n, generations = 4) simulate_generations(n, generations, unknown = 0)

# One population over `generations` generations of equal size, as in a breeding
# programme that brings in outside animals: each parent is drawn from the
# generation before, or unknown (a founder) with probability `unknown`. With
# n = 10,000, 9 generations and unknown = 0.3, A is about 4% filled, D 0.07%.
simulate_generations <- function(n, generations = 9, unknown = 0.3) {
  size <- rep_len(floor(n / generations), generations)
  size[generations] <- n - sum(size[-generations])
  sire <- dam <- integer(0)
  previous <- integer(0)
  for (g in seq_len(generations)) {
    first <- length(sire) + 1L
    parents <- function() {
      if (g == 1L) return(integer(size[g]))
      if (unknown == 0) return(sample(previous, size[g], replace = TRUE))
      ifelse(runif(size[g]) < unknown, 0L, sample(previous, size[g], replace = TRUE))
    }
    sire <- c(sire, parents())
    dam <- c(dam, parents())
    previous <- first:length(sire)
  }
  data.frame(id = sprintf("ID%06d", seq_len(n)), family = 1L, sire = sire, dam = dam)
}

# The tabular method for A, parents before children: a(i, j) = (a(j, s) + a(j, d)) / 2
# for j < i, a(i, i) = 1 + a(s, d) / 2. Dominance relationships of non-inbred
# individuals: d(i, j) = (a(si, sj) a(di, dj) + a(si, dj) a(di, sj)) / 4, d(i, i) = 1.
family_matrices <- function(sire, dam) {
  m <- length(sire)
  A <- matrix(0, m, m)
  for (i in seq_len(m)) {
    s <- sire[i]
    d <- dam[i]
    if (i > 1L) {
      j <- seq_len(i - 1L)
      a <- 0.5 * ((if (s) A[j, s] else 0) + (if (d) A[j, d] else 0))
      A[j, i] <- a
      A[i, j] <- a
    }
    A[i, i] <- 1 + if (s && d) 0.5 * A[s, d] else 0
  }
  D <- diag(m)
  known <- which(sire > 0L & dam > 0L)
  if (length(known) > 1L) {
    s <- sire[known]
    d <- dam[known]
    block <- 0.25 * (A[s, s] * A[d, d] + A[s, d] * A[d, s])
    diag(block) <- 1
    D[known, known] <- block
  }
  list(A = A, D = D)
}

# A, D, A*A and A*D of a pedigree, one block per family, as dsCMatrix objects.
relationship_matrices <- function(ped) {
  blocks <- lapply(split(seq_len(nrow(ped)), ped$family), function(rows) {
    first <- rows[1L] - 1L
    fm <- family_matrices(pmax(ped$sire[rows] - first, 0L), pmax(ped$dam[rows] - first, 0L))
    upper <- which(upper.tri(fm$A, diag = TRUE) & (fm$A != 0 | fm$D != 0), arr.ind = TRUE)
    list(i = rows[upper[, 1L]], j = rows[upper[, 2L]], A = fm$A[upper], D = fm$D[upper])
  })
  part <- function(name) unlist(lapply(blocks, `[[`, name), use.names = FALSE)
  i <- part("i")
  j <- part("j")
  n <- nrow(ped)
  as_matrix <- function(x) {
    keep <- x != 0
    Matrix::sparseMatrix(i = i[keep], j = j[keep], x = x[keep], dims = c(n, n), symmetric = TRUE,
                         dimnames = list(ped$id, ped$id))
  }
  A <- part("A")
  D <- part("D")
  list(A = as_matrix(A), D = as_matrix(D), AA = as_matrix(A * A), AD = as_matrix(A * D))
}
