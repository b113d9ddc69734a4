A <- matrix(c(1, 2, 3, 4), 2)
B <- matrix(c(0, 1, -1, 2), 2)
AB <- relms_compute_cross_terms(list(A, B))

test_that("a list of any class is used as it is, without as.list", {
  registerS3method("as.list", "zentam_trap", function(x, ...) stop("as.list was called"))
  trapped <- structure(list(A, B), class = "zentam_trap")
  expect_identical(relms_compute_cross_terms(trapped), AB)
  frame <- structure(list(a = A, b = B), class = c("zentam_trap", "data.frame"),
                     row.names = c(NA, -2L))
  expect_identical(relms_compute_cross_terms(frame), AB)
})

test_that("anything else goes through as.list, whose errors pass unchanged", {
  registerS3method("as.list", "zentam_pair", function(x, ...) list(A, B))
  expect_identical(relms_compute_cross_terms(structure(1, class = "zentam_pair")), AB)

  env <- new.env()
  assign("only", A, envir = env)
  expect_identical(relms_compute_cross_terms(env), matrix(0, 2, 2))

  raised <- structure(class = c("zentam_test_error", "error", "condition"),
                      list(message = "no list for you", call = NULL))
  registerS3method("as.list", "zentam_refuse", function(x, ...) stop(raised))
  err <- expect_error(relms_compute_cross_terms(structure(1, class = "zentam_refuse")),
                      class = "zentam_test_error")
  expect_false(inherits(err, "C++Error"))
  expect_identical(tryCatch(relms_compute_cross_terms(structure(1, class = "zentam_refuse")),
                            error = identity), raised)

  registerS3method("as.list", "zentam_odd", function(x, ...) 1:3)
  err <- expect_error(relms_compute_cross_terms(structure(1, class = "zentam_odd")),
                      class = "zentam::not_a_list")
  expect_identical(conditionMessage(err), "as.list() returned an object of type 'integer', not a list")
})

test_that("an argument that is code is never run", {
  hit <- new.env()
  code <- list(
    call = quote(assign("ran", TRUE, envir = hit)),
    symbol = as.name("hit"),
    bytecode = compiler::compile(quote(assign("ran", TRUE, envir = hit)), env = environment())
  )
  for (name in names(code)) {
    out <- capture(relms_compute_cross_terms(code[[name]]))
    expect_s3_class(out$value, "error")
    expect_false(exists("ran", envir = hit, inherits = FALSE), label = name)
  }
  # a call becomes the list of its parts, as as.list() gives it
  expect_s3_class(capture(relms_compute_cross_terms(code$call))$value, "Rcpp::not_a_matrix")
})

test_that("the one .Call routine is registered and nothing else is reachable", {
  routines <- getDLLRegisteredRoutines("zentam")
  expect_identical(routines$.Call[[1]]$name, "_zentam_relms_compute_cross_terms")
  expect_identical(routines$.Call[[1]]$numParameters, 1L)
  expect_length(routines$.Call, 1)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)

  expect_identical(.Call("_zentam_relms_compute_cross_terms", list(A, B), PACKAGE = "zentam"), AB)
  routine <- get("_zentam_relms_compute_cross_terms", envir = asNamespace("zentam"))
  expect_s3_class(routine, "NativeSymbolInfo")
  expect_identical(.Call(routine, list(A, B)), AB)
  expect_error(.Call(routine), "Incorrect number of arguments \\(0\\), expecting 1")
  expect_error(.Call(routine, list(A), list(B)), "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call("_zentam_relms_compute_cross_terms", PACKAGE = "zentam"),
               "Incorrect number of arguments \\(0\\), expecting 1")
  expect_error(.Call("R_init_zentam", list(A), PACKAGE = "zentam"), "not available for .Call")
})

test_that("the random-number state is left as it was", {
  set.seed(99)
  seed <- .Random.seed
  relms_compute_cross_terms(list(A, B))
  expect_identical(.Random.seed, seed)
  try(relms_compute_cross_terms(list(1:3)), silent = TRUE)
  expect_identical(.Random.seed, seed)
  expect_identical(runif(3), {set.seed(99); runif(3)})
})

test_that("after any failure the next call behaves like any other", {
  failing <- list(list(1:3), list(matrix("a")), list(), list(A, matrix(1, 3, 3)),
                  structure(1, class = "zentam_refuse"), list(matrix(0, 65536, 1)))
  for (arg in failing) {
    expect_s3_class(capture(relms_compute_cross_terms(arg))$value, "error")
    expect_identical(relms_compute_cross_terms(list(A, B)), AB)
  }
})

test_that("the result is a fresh vector: changed in place, its memory reused by arithmetic", {
  skip_if_not(capabilities("profmem"), "R without memory profiling")
  # R's allocations of vectors of 1 MB or more while `code` runs (the profile
  # also lists the heap's new pages for small objects, whatever the threshold)
  allocations <- function(code) {
    file <- tempfile()
    on.exit(unlink(file))
    Rprofmem(file, threshold = 1e6)
    force(code)
    Rprofmem(NULL)
    sum(grepl("^[0-9]+ :", readLines(file)))
  }
  set.seed(3)
  a <- matrix(runif(250000), 500)
  b <- matrix(runif(250000), 500)
  S <- relms_compute_cross_terms(list(a, b))
  expect_identical(allocations(S[1, 1] <- 0), 0L)
  # the routine's result, which the sum then writes into
  expect_identical(allocations(a + relms_compute_cross_terms(list(a, b))), 1L)
  # "suffix" adds each step's term to S in the term's memory: one result a step,
  # the suffix sums and nothing more
  ms <- list(a, b, a, b)
  expect_identical(allocations(relms_compute_cross_terms(ms, "suffix")), 5L)
})
