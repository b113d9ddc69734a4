test_that("failed calls leave no memory behind", {
  skip_if_no_procfs()
  skip_if(under_valgrind() || under_sanitizer())
  d <- matrix(1, 500, 500)
  z <- matrix(complex(real = 1, imaginary = 1), 500, 500)
  old <- options(warn = 2)
  on.exit(options(old))
  coerce <- function() try(relms_compute_cross_terms(list(d, d, d, z)), silent = TRUE)
  expect_match(coerce(), "imaginary parts discarded")
  expect_lt(rss_growth(40, coerce), 40)
  empty <- function() try(relms_compute_cross_terms(list()), silent = TRUE)
  expect_match(empty(), "subscript out of bounds")
  expect_lt(rss_growth(200, empty), 5)
  options(old)

  # R refuses the 1000 x 1000 result under a vector heap limit: std::bad_alloc
  big <- matrix(1, 1000, 1000)
  refused <- function() under_heap_limit(function() try(relms_compute_cross_terms(list(big, big, big)), silent = TRUE))
  expect_match(refused(), "std::bad_alloc")
  expect_lt(rss_growth(25, refused), 60)
})

test_that("a warning turned into an error reaches the caller as R raised it", {
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  old <- options(warn = 2)
  on.exit(options(old))
  for (arg in list(list(diag(2), z), list())) {
    err <- tryCatch(relms_compute_cross_terms(arg), error = identity)
    expect_false(inherits(err, "C++Error"))
    expect_match(conditionMessage(err), "converted from warning")
  }
  options(old)
  expect_identical(suppressWarnings(relms_compute_cross_terms(list(diag(2), z))),
                   relms_compute_cross_terms(list(diag(2), Re(z))))
})

test_that("a failed call keeps nothing alive", {
  collected <- character()
  call_and_drop <- function(label, make_arg, warn = 0) {
    local({
      e <- new.env()
      reg.finalizer(e, function(e) collected <<- c(collected, label))
      old <- options(warn = warn)
      on.exit(options(old))
      try(relms_compute_cross_terms(make_arg(e)), silent = TRUE)
    })
  }
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  call_and_drop("error", function(e) list(diag(2), diag(2), e))
  call_and_drop("host jump", function(e) list(diag(2), z, e), warn = 2)
  call_and_drop("as.list", function(e) {
    assign("x", 1:3, envir = e)
    e
  })
  call_and_drop("success", function(e) {
    assign("m", diag(2), envir = e)
    e
  })
  invisible(gc())
  invisible(gc())
  expect_setequal(collected, c("error", "host jump", "as.list", "success"))
})

test_that("results do not depend on when R collects garbage", {
  skip_if(under_valgrind())
  registerS3method("as.list", "zentam_pair", function(x, ...) list(diag(3), matrix(1:9, 3)))
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  calls <- list(
    double = function() relms_compute_cross_terms(list(diag(3), matrix(1:9 + 0.5, 3), diag(3) * 3)),
    integer = function() relms_compute_cross_terms(list(matrix(1:4, 2), matrix(4:1, 2))),
    logical = function() relms_compute_cross_terms(list(matrix(c(TRUE, NA, FALSE, TRUE), 2), diag(2))),
    raw = function() relms_compute_cross_terms(list(matrix(as.raw(1:4), 2), matrix(as.raw(4:1), 2))),
    complex = function() relms_compute_cross_terms(list(z, diag(2), z)),
    failing = function() relms_compute_cross_terms(list(diag(2), diag(2), 1:3)),
    as_list = function() relms_compute_cross_terms(structure(1, class = "zentam_pair")),
    empty = function() relms_compute_cross_terms(list())
  )
  summarise <- function(out) {
    v <- out$value
    list(warnings = out$warnings,
         value = if (inherits(v, "error")) list(class(v), conditionMessage(v)) else v)
  }
  plain <- lapply(calls, function(f) summarise(capture(f())))
  gctorture(TRUE)
  tortured <- tryCatch(lapply(calls, function(f) summarise(capture(f()))), finally = gctorture(FALSE))
  expect_identical(tortured, plain)
})

test_that("random arguments never crash and fail only as documented", {
  res <- run_fuzz(if (under_valgrind()) 300 else 3000, seed = 2026)
  expect_identical(res$misbehaved, 0L, info = paste(capture.output(str(res$examples)), collapse = "\n"))
  expect_gt(res$succeeded, res$draws / 10)
})

test_that("every way out of a call closes the random-number scope", {
  # While the scope is open, R's seed is neither read nor written back; a call on a
  # closed scope writes .Random.seed afresh after it has been removed.
  seed_written <- function() {
    rm(".Random.seed", envir = globalenv())
    relms_compute_cross_terms(list(diag(2)))
    exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  }
  set.seed(1)
  registerS3method("as.list", "zentam_refuse2", function(x, ...) stop("refused"))
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  exits <- list(
    cpp_error = function() relms_compute_cross_terms(list(1:3)),
    as_list_error = function() relms_compute_cross_terms(structure(1, class = "zentam_refuse2")),
    warn_2 = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      relms_compute_cross_terms(list(diag(2), z))
    },
    warning_caught = function() tryCatch(relms_compute_cross_terms(list()), warning = identity),
    success = function() relms_compute_cross_terms(list(diag(2), diag(2)))
  )
  for (name in names(exits)) {
    try(exits[[name]](), silent = TRUE)
    expect_true(seed_written(), label = name)
  }
})

test_that("a call that fails on its shapes touches no page of the result or product buffer", {
  skip_if_no_procfs()
  skip_if_not(file.exists("/proc/self/clear_refs"))
  skip_if(under_valgrind() || under_sanitizer())
  n <- 2000
  ms <- c(replicate(3, matrix(1, n, n), simplify = FALSE), list(diag(5)))
  mb <- function(field) as.numeric(gsub("\\D", "", grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE))) / 1024
  try(relms_compute_cross_terms(ms), silent = TRUE)
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")  # the high-water mark starts again from here
  before <- mb("VmRSS")
  err <- tryCatch(relms_compute_cross_terms(ms), error = identity)
  expect_s3_class(err, "std::logic_error")
  expect_lt(mb("VmHWM") - before, n * n * 8 / 2^20 / 4)  # 30.5 MB for either matrix
})
