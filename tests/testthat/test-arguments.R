test_that("named and classed lists take the suffix path, to the bit as the plain list", {
  set.seed(21)
  ms <- replicate(5, matrix(rnorm(400), 20), simplify = FALSE)
  plain <- relms_compute_cross_terms(ms, "suffix")
  expect_false(identical(plain, relms_compute_cross_terms(ms)))  # the two methods round differently
  tables <- lapply(ms, function(m) structure(m, class = "zentam_element"))
  variants <- list(
    named = setNames(ms, c("A", "D", "AA", "AD", "DD")),
    classed = structure(ms, class = "zentam_list"),
    "data frame" = structure(ms, names = letters[1:5], class = "data.frame", row.names = 1:20),
    "other attributes" = structure(ms, note = "kinship", dim = c(5L, 1L)),
    "classed elements" = tables,
    "named with dimnames" = lapply(setNames(ms, LETTERS[1:5]), function(m) {
      dimnames(m) <- list(letters[1:20], letters[1:20])
      m
    })
  )
  registerS3method("[[", "zentam_list", function(x, i) stop("dispatched"))
  registerS3method("length", "zentam_element", function(x) stop("dispatched"))
  registerS3method("+", "zentam_element", function(e1, e2) stop("dispatched"))
  for (name in names(variants)) {
    expect_identical(relms_compute_cross_terms(variants[[name]], "suffix"), plain, label = name)
  }
})

test_that("a matrix passed without list() fails at once with the routine's condition", {
  routine <- function(x) tryCatch(.Call(zentam:::`_zentam_relms_compute_cross_terms`, x), error = identity)
  for (arg in list(diag(3), 1:5, c(a = 1), "x", matrix(0i, 2, 2))) {
    expected <- routine(arg)
    expect_s3_class(expected, "Rcpp::not_a_matrix")
    for (method in each_method) {
      expect_identical(tryCatch(relms_compute_cross_terms(arg, method), error = identity), expected)
    }
  }
  # a Matrix object too, which as.list() would spread over its n^2 values
  big <- Matrix::Diagonal(100000)
  expect_identical(tryCatch(relms_compute_cross_terms(big), error = identity), routine(diag(2)))
  # empty vectors still warn and fail as an empty list
  expect_identical(capture(relms_compute_cross_terms(numeric(0)))$warnings,
                   "subscript out of bounds (index 0 >= vector size 0)")
})

test_that("matrices passed one by one get an error that says where they go", {
  A <- diag(2)
  D <- diag(2)
  AA <- diag(2)
  cases <- list(
    list(quote(relms_compute_cross_terms(A, D)),
         "the matrices go in one list, relms_compute_cross_terms(list(A, D)); `method` is \"pairwise\" or \"suffix\""),
    list(quote(relms_compute_cross_terms(A, D, AA)),
         "the matrices go in one list, relms_compute_cross_terms(list(A, D, AA)); `method` is \"pairwise\" or \"suffix\""),
    list(quote(relms_compute_cross_terms(A, D, method = "suffix")),
         "the matrices go in one list, relms_compute_cross_terms(list(A, D), method = \"suffix\"); `method` is \"pairwise\" or \"suffix\""),
    list(quote(relms_compute_cross_terms(list(A, D), methd = "suffix")),
         "unused argument (methd = \"suffix\"): the arguments are `matrices`, `method`, `products` and `align`"),
    list(quote(relms_compute_cross_terms(list(A, D), method = 2)), "`method` must be \"pairwise\" or \"suffix\"")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "zentam::invalid_argument")
    expect_identical(conditionMessage(err), case[[2]])
    expect_identical(conditionCall(err), case[[1]])
  }
  expect_error(relms_compute_cross_terms(list(A, D), "fast"), "should be one of")
})
