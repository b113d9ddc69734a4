# The R entry point; see ?relms_compute_cross_terms. "pairwise" is the registered
# routine as it stands: every check, conversion and error happens there, so the
# argument is passed through untouched. "suffix" is built here on top of it.
relms_compute_cross_terms <- function(matrices, method = c("pairwise", "suffix")) {
  method <- match.arg(method)
  if (method == "suffix" && suffix_applies(matrices)) {
    return(suffix_cross_terms(matrices))
  }
  .Call(`_zentam_relms_compute_cross_terms`, matrices)
}

# Storage types whose conversion to double can neither warn nor fail, so that
# the suffix sums see exactly the values the routine would.
suffix_types <- c("double", "integer", "logical", "raw")

# The suffix sums are used only where the routine could fail on memory alone: a
# plain list of three or more plain n x n matrices. Everything else goes to the
# routine, which then gives the same result, errors and warnings as "pairwise".
suffix_applies <- function(matrices) {
  if (typeof(matrices) != "list" || !is.null(attributes(matrices))) return(FALSE)
  K <- length(matrices)
  if (K < 3) return(FALSE)
  n <- NULL
  for (m in matrices) {
    d <- attr(m, "dim", exact = TRUE)
    if (!is.integer(d) || length(d) != 2L || !is.null(oldClass(m)) || !typeof(m) %in% suffix_types) {
      return(FALSE)
    }
    if (is.null(n)) n <- d[1L]
    if (is.na(d[1L]) || d[1L] != n || is.na(d[2L]) || d[2L] != n || length(m) != as.double(n) * n) return(FALSE)
  }
  n <= 65535L
}

as_double_matrix <- function(m) {
  if (!is.double(m)) storage.mode(m) <- "double"
  m
}

# S = sum over i of T_i + t(T_i), T_i = M_i R_i, where R_i = M_{i+1} + ... + M_K: the
# routine on list(M_i, R_i) gives exactly T_i + t(T_i), so K - 1 products instead
# of K(K - 1) / 2. Going from i = K - 1 down, one suffix sum lives at a time.
# For large n (16 MB matrices and up, where a product costs far more than a
# collection) the matrices each step leaves behind are collected at once, which
# keeps the peak at four n x n matrices instead of growing with K.
suffix_cross_terms <- function(matrices) {
  K <- length(matrices)
  n <- nrow(matrices[[1L]])
  collect <- 8 * n * n >= 2^24
  tryCatch({
    R <- matrices[[K]]
    S <- .Call(`_zentam_relms_compute_cross_terms`, list(matrices[[K - 1L]], R))
    for (i in rev(seq_len(K - 2L))) {
      R <- as_double_matrix(R) + as_double_matrix(matrices[[i + 1L]])
      if (collect) gc(verbose = FALSE)
      S <- S + .Call(`_zentam_relms_compute_cross_terms`, list(matrices[[i]], R))
      if (collect) gc(verbose = FALSE)
    }
    attributes(S) <- list(dim = c(n, n))
    S
  }, error = function(e) {
    # The inputs are valid here, so an R error on the way (in `+`) can only be
    # memory that R could not provide: reported as the routine reports it.
    if (!inherits(e, "C++Error")) {
      e <- structure(class = c("std::bad_alloc", "C++Error", "error", "condition"),
                     list(message = "std::bad_alloc", call = NULL, cppstack = NULL))
    }
    stop(e)
  })
}
