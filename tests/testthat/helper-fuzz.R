# Random arguments for the fuzz test (and tools/fuzz.R, which runs it longer).

methods::setClass("zentamFuzz", representation(x = "numeric"))

fuzz_matrix <- function(n) {
  r <- if (runif(1) < 0.7) n else sample(0:4, 1)
  c <- if (runif(1) < 0.7) n else sample(0:4, 1)
  len <- r * c
  v <- switch(sample(c("double", "integer", "logical", "complex", "raw"), 1),
    double = rnorm(len),
    integer = sample(c(-3:3, NA), len, TRUE),
    logical = sample(c(TRUE, FALSE, NA), len, TRUE),
    complex = complex(real = rnorm(len), imaginary = sample(c(0, 0, 1), len, TRUE)),
    raw = as.raw(sample(0:255, len, TRUE))
  )
  m <- matrix(v, r, c)
  if (c > 0 && runif(1) < 0.2) dimnames(m) <- list(NULL, paste0("c", seq_len(c)))
  m
}

fuzz_element <- function(n) {
  if (runif(1) < 0.75) return(fuzz_matrix(n))
  switch(sample(14, 1),
    NULL,
    rnorm(sample(0:5, 1)),
    array(1:3, 3),
    array(0, c(2, 2, 2)),
    list(diag(2)),
    data.frame(a = 1:2),
    new.env(),
    factor(c("a", "b")),
    methods::new("zentamFuzz", x = 1),
    matrix("a", 2, 2),
    matrix(list(1, 2, 3, 4), 2),
    structure(factor(c("a", "b", "a", "b")), dim = c(2L, 2L)),
    function(x) x,
    quote(a)
  )
}

fuzz_argument <- function() {
  if (runif(1) < 0.85) {
    n <- sample(0:4, 1)
    args <- lapply(seq_len(sample(0:6, 1)), function(i) fuzz_element(n))
    if (runif(1) < 0.1) class(args) <- "data.frame"
    return(args)
  }
  switch(sample(12, 1),
    NULL,
    fuzz_matrix(2),
    list2env(list(a = diag(2), b = diag(2))),
    data.frame(a = 1:3, b = letters[1:3]),
    factor(c("x", "y")),
    methods::new("zentamFuzz", x = 1),
    letters[1:3],
    function(x) x,
    quote(f(x)),
    quote(a),
    1:3,
    expression(1 + 2)
  )
}

documented_classes <- c("Rcpp::not_a_matrix", "Rcpp::not_compatible", "std::logic_error",
                        "std::bad_alloc", "zentam::empty_list", "zentam::not_a_list",
                        "std::length_error")

# TRUE when one call's outcome is allowed: a plain double n x n matrix (equal to
# the reference for a list argument) or an error of a documented class; a
# non-list argument may also fail in the host's own as.list().
fuzz_outcome_ok <- function(arg, value) {
  if (inherits(value, "error")) {
    if (inherits(value, "C++Error")) {
      return(length(class(value)) == 4 && class(value)[1] %in% documented_classes &&
               identical(class(value)[-1], c("C++Error", "error", "condition")))
    }
    return(typeof(arg) != "list")
  }
  if (!is.double(value) || !identical(names(attributes(value)), "dim") ||
      length(dim(value)) != 2 || dim(value)[1] != dim(value)[2]) {
    return(FALSE)
  }
  typeof(arg) != "list" || isTRUE(all.equal(value, reference_cross_terms(unclass(arg)),
                                            tolerance = 1e-12))
}

# Runs `draws` random calls; returns counts of calls that succeeded, failed as
# documented, and misbehaved (with the first misbehaving arguments).
run_fuzz <- function(draws, seed) {
  set.seed(seed)
  ok <- logical(draws)
  succeeded <- logical(draws)
  bad <- list()
  for (k in seq_len(draws)) {
    arg <- fuzz_argument()
    value <- tryCatch(suppressWarnings(relms_compute_cross_terms(arg)), error = function(e) e)
    succeeded[k] <- !inherits(value, "error")
    ok[k] <- fuzz_outcome_ok(arg, value)
    if (!ok[k] && length(bad) < 5) bad[[length(bad) + 1]] <- list(arg = arg, value = value)
  }
  list(draws = draws, succeeded = sum(succeeded), misbehaved = sum(!ok), examples = bad)
}
