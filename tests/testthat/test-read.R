test_that("failures on the Matrix path are the routine's", {
  D <- Matrix::Diagonal(2)
  cases <- list(
    list("vector element", list(D, 1:4), "Rcpp::not_a_matrix", "Not a matrix."),
    list("NULL element", list(NULL, D), "Rcpp::not_a_matrix", "Not a matrix."),
    list("character matrix", list(D, matrix("a", 2, 2)), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double]."),
    list("element over 2^32 - 1 entries", list(D, huge_altrep()),
         "std::logic_error", too_large),
    list("product undefined", list(Matrix::Matrix(1, 2, 3), matrix(1, 2, 3)), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 2x3 and 2x3"),
    list("product not square", list(Matrix::Matrix(1, 2, 3), matrix(1, 3, 4)), "std::logic_error",
         "addition: incompatible matrix dimensions: 2x4 and 4x2"),
    list("fails at pair (2,3)", list(Matrix::Matrix(1, 2, 3), matrix(1, 3, 2), matrix(1, 3, 2)),
         "std::logic_error", "matrix multiplication: incompatible matrix dimensions: 3x2 and 3x2"),
    list("conversion before shapes", list(D, Matrix::Diagonal(3), matrix("a")), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double].")
  )
  for (case in cases) {
    label <- case[[1]]
    err <- capture(relms_compute_cross_terms(case[[2]]))$value
    expect_identical(class(err), cpp_classes(case[[3]]), label = label)
    expect_identical(conditionMessage(err), case[[4]], label = label)
    expect_identical(names(unclass(err)), c("message", "call", "cppstack"), label = label)
    expect_identical(capture(relms_compute_cross_terms(case[[2]], "suffix"))$value, err, label = label)
  }
  # complex values lose their imaginary parts with R's warning, once an element
  z <- matrix(complex(real = 1:4, imaginary = 1), 2)
  out <- capture(relms_compute_cross_terms(list(D, z)))
  expect_identical(out$warnings, "imaginary parts discarded in coercion")
  expect_equal(as.matrix(out$value), relms_compute_cross_terms(list(diag(2), Re(z))), ignore_attr = TRUE)
})

test_that("an invalid Matrix object is refused, named, before any product", {
  good <- Matrix::sparseMatrix(i = c(1, 2), j = c(1, 2), x = c(1, 2), dims = c(3, 3))
  past_rows <- good
  past_rows@i <- c(0L, 7L)
  short_x <- good
  short_x@x <- 1
  for (bad in list(past_rows, short_x)) {
    for (method in each_method) {
      err <- capture(relms_compute_cross_terms(list(D = Matrix::Diagonal(3), K = bad), method))$value
      expect_s3_class(err, "zentam::invalid_element")
      expect_match(conditionMessage(err), "^element 2 \\(K\\) is not a valid dgCMatrix object: ")
    }
  }
})

test_that("validity is validObject()'s verdict and reason, on every kind and on broken objects", {
  set.seed(21)
  x <- matrix(round(rnorm(36), 1), 6)
  x[abs(x) < 0.6] <- 0
  good <- as(x, "CsparseMatrix")
  # attr<- skips the checks that @<- makes
  broken <- function(...) {
    m <- good
    slots <- list(...)
    for (name in names(slots)) attr(m, name) <- slots[[name]]
    m
  }
  methods::setClass("zentamChecked", contains = "dgCMatrix",
                    validity = function(object) if (any(object@x < -1)) "entries below -1" else TRUE)
  checked <- function(values) {
    m <- methods::new("zentamChecked", abs(good))
    attr(m, "x") <- values
    m
  }
  cases <- c(lapply(matrix_kinds(x), function(m) list(m = m, valid = TRUE)), list(
    "a slot's vector too short" = list(m = broken(x = 1), valid = FALSE),
    "a row past the end" = list(m = broken(i = replace(good@i, 1L, 7L)), valid = FALSE),
    "integers in a double slot" = list(m = broken(x = seq_along(good@x)), valid = FALSE),
    "a double Dim" = list(m = broken(Dim = c(6, 6)), valid = FALSE),
    # Matrix's compiled checks would read a Dim of one element past its end
    "a Dim of one element" = list(m = broken(Dim = 6L), valid = FALSE),
    # every reason is in the message, not the first alone
    "two slots of the wrong class" = list(m = broken(i = as.double(good@i), p = as.double(good@p)), valid = FALSE, reasons = 2L),
    "a slot missing" = list(m = broken(factors = NULL), valid = FALSE),
    "a subclass, valid" = list(m = checked(abs(good@x)), valid = TRUE),
    "a subclass its own validity refuses" = list(m = checked(-2 - abs(good@x)), valid = FALSE)))
  B <- Matrix::Diagonal(6)
  for (label in names(cases)) {
    m <- cases[[label]]$m
    reason <- validObject(m, test = TRUE)
    expect_identical(isTRUE(reason), cases[[label]]$valid, label = label)
    out <- capture(relms_compute_cross_terms(list(B, K = m), "pairwise"))$value
    if (isTRUE(reason)) {
      expect_false(inherits(out, "error"), label = label)
    } else {
      expect_s3_class(out, "zentam::invalid_element")
      if (!is.null(cases[[label]]$reasons)) expect_length(reason, cases[[label]]$reasons)
      expect_identical(conditionMessage(out), sprintf("element 2 (K) is not a valid %s object: %s", class(m)[1L],
                                                      paste(reason, collapse = "; ")), label = label)
    }
  }
  methods::removeClass("zentamChecked")
})
