test_that("each failure raises its class and exact message", {
  cases <- list(
    list("vector without dim", list(1:4), "Rcpp::not_a_matrix", "Not a matrix."),
    list("1-d array", list(diag(2), array(1:3, 3)), "Rcpp::not_a_matrix", "Not a matrix."),
    list("3-d array", list(array(0, c(2, 2, 2))), "Rcpp::not_a_matrix", "Not a matrix."),
    list("NULL element", list(diag(2), diag(2), NULL), "Rcpp::not_a_matrix", "Not a matrix."),
    list("data frame element", list(data.frame(a = 1:2)), "Rcpp::not_a_matrix", "Not a matrix."),
    list("character matrix", list(matrix("a", 2, 2)), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double]."),
    list("list matrix", list(diag(2), matrix(list(1, 2, 3, 4), 2)), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=list; target=double]."),
    list("result over 2^32 - 1 entries", list(matrix(0, 65536, 1)), "std::logic_error", too_large),
    list("element over 2^32 - 1 entries", list(diag(2), huge_altrep()), "std::logic_error", too_large),
    list("product undefined", list(matrix(1, 2, 3), matrix(1, 2, 3)), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 2x3 and 2x3"),
    list("product not square", list(matrix(1, 2, 3), matrix(1, 3, 4)), "std::logic_error",
         "addition: incompatible matrix dimensions: 2x4 and 4x2"),
    list("fails at pair (2,3)", list(matrix(1, 2, 3), matrix(1, 3, 2), matrix(1, 3, 2)),
         "std::logic_error", "matrix multiplication: incompatible matrix dimensions: 3x2 and 3x2"),
    list("fails at pair (1,3)", list(diag(2), diag(2), diag(3)), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x3"),
    # order: every element is converted before the first product ...
    list("conversion before products", list(matrix(1, 2, 3), matrix(1, 2, 3), matrix("a")),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=character; target=double]."),
    # ... the first element before the result is sized ...
    list("first element before result size", list(matrix("a", 65536, 1)), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double]."),
    # ... the result before the other elements ...
    list("result size before other elements", list(matrix(0, 65536, 0), 1:3), "std::logic_error", too_large),
    # ... and per element dim, then size, then type
    list("dim before type", list(diag(2), letters), "Rcpp::not_a_matrix", "Not a matrix."),
    list("multiplication before squareness", list(matrix(1, 2, 3), matrix(1, 4, 5)), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 2x3 and 4x5")
  )
  for (case in cases) {
    label <- case[[1]]
    expect_error(relms_compute_cross_terms(case[[2]]), class = case[[3]], label = label)
    err <- capture(relms_compute_cross_terms(case[[2]]))$value
    expect_identical(class(err), cpp_classes(case[[3]]), label = label)
    expect_identical(conditionMessage(err), case[[4]], label = label)
    expect_identical(names(unclass(err)), c("message", "call", "cppstack"), label = label)
  }
})

test_that("a raw matrix over the element limit fails on its size, uncopied", {
  skip_on_cran()  # the input itself takes 4.3 GB
  skip_if(under_valgrind(), "R code on large inputs")
  skip_if_memory_short(12e9)
  big <- raw(65536 * 65537)
  dim(big) <- c(65536L, 65537L)
  err <- expect_error(relms_compute_cross_terms(list(diag(2), big)), class = "std::logic_error")
  expect_identical(conditionMessage(err), too_large)
  rm(big)
  invisible(gc())
})

test_that("an empty list warns about the subscript, then fails with its own class", {
  for (arg in list(list(), NULL, structure(list(), class = "whatever"))) {
    out <- capture(relms_compute_cross_terms(arg))
    expect_identical(out$warnings, "subscript out of bounds (index 0 >= vector size 0)")
    expect_identical(class(out$value), cpp_classes("zentam::empty_list"))
    expect_identical(conditionMessage(out$value), "the list of matrices is empty")
  }
})

test_that("coercion warnings come from every conversion, the first element's twice", {
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  imag <- "imaginary parts discarded in coercion"
  cases <- list(
    list(list(z, diag(2)), 2),
    list(list(diag(2), z), 1),
    list(list(z, z, z), 4),
    list(list(z + 0i * 0, diag(2)), 2)
  )
  for (case in cases) {
    out <- capture(relms_compute_cross_terms(case[[1]]))
    expect_identical(out$warnings, rep(imag, case[[2]]))
    expect_true(is.matrix(out$value))
  }
  # warnings for earlier elements stay issued when a later element fails ...
  out <- capture(relms_compute_cross_terms(list(z, z, 1:3)))
  expect_identical(out$warnings, rep(imag, 3))
  expect_s3_class(out$value, "Rcpp::not_a_matrix")
  # ... and a failing first element stops before any other is looked at
  out <- capture(relms_compute_cross_terms(list(1:3, z)))
  expect_identical(out$warnings, character())
  expect_s3_class(out$value, "Rcpp::not_a_matrix")
  # complex values without imaginary parts convert silently
  expect_identical(capture(relms_compute_cross_terms(list(diag(2) + 0i)))$warnings, character())
})

test_that("every allocation that cannot be had is std::bad_alloc, in the order of failures", {
  # In a child process that may grow by 1.5 n x n matrices of n = 4000: the result
  # fits, a second n x n buffer does not. The other cases ask for tens of GB.
  n <- 4000
  out <- with_memory_limit(1.5 * n * n * 8, {
    outcome <- function(expr) tryCatch({ expr; "no error" }, error = function(e)
      list(class = class(e), message = conditionMessage(e), fields = names(unclass(e))))
    big_dbl <- 1:(65535 * 65535)  # compact sequences that hold no memory
    dim(big_dbl) <- c(65535L, 65535L)
    big_int <- 1:2e9
    dim(big_int) <- c(40000L, 50000L)
    n <- 4000
    list(
      "result, 65,535 x 65,535" = outcome(relms_compute_cross_terms(list(matrix(0, 65535, 0)))),
      "result, from an ALTREP first element" = outcome(relms_compute_cross_terms(list(big_dbl))),
      "result, before a later element fails" = outcome(relms_compute_cross_terms(list(matrix(0, 65535, 0), 1:3))),
      "converted copy of an ALTREP integer" = outcome(relms_compute_cross_terms(list(matrix(0, 2, 40000), big_int))),
      "product that is not square" = outcome(relms_compute_cross_terms(list(matrix(0, 30000, 1), matrix(0, 1, 140000)))),
      "product buffer, before a failing pair" = outcome(relms_compute_cross_terms(list(matrix(0, n, 0), matrix(0, 0, n), matrix(0, 0, n)))),
      "next call" = outcome(relms_compute_cross_terms(list(diag(2), diag(2))))
    )
  })
  for (label in setdiff(names(out), "next call")) {
    expect_identical(out[[label]]$class, cpp_classes("std::bad_alloc"), label = label)
    expect_identical(out[[label]]$message, "std::bad_alloc", label = label)
    expect_identical(out[[label]]$fields, c("message", "call", "cppstack"), label = label)
  }
  expect_identical(out[["next call"]], "no error")
  # without the limit the same shapes fail on their checks
  expect_error(relms_compute_cross_terms(list(matrix(0, 3, 0), matrix(0, 0, 3), matrix(0, 0, 3))),
               "matrix multiplication: incompatible matrix dimensions: 0x3 and 0x3", fixed = TRUE,
               class = "std::logic_error")
})
