test_that("only memory that cannot be had becomes std::bad_alloc", {
  # condition, becomes std::bad_alloc, passes through the checks that answer errors
  # with their own result (probes of the machine, conversions, validity)
  cases <- list(
    list(simpleError("cannot allocate vector of size 7.5 Gb"), TRUE, TRUE),
    list(simpleError("vector memory exhausted (limit reached?)"), TRUE, TRUE),
    list(simpleError("Cholmod error 'out of memory' at file ../Core/cholmod_memory.c, line 147"), TRUE, TRUE),
    list(simpleError("Cholmod error 'problem too large' at file ../Core/cholmod_sparse.c, line 89"), FALSE, FALSE),
    list(simpleError("reached elapsed time limit"), FALSE, TRUE),
    list(simpleError("error in evaluating the argument 'x' in selecting a method for function 'as': reached CPU time limit"), FALSE, TRUE),
    list(simpleError("object 'x' not found"), FALSE, FALSE))
  for (case in cases) {
    err <- capture(z$as_bad_alloc_if_memory(stop(case[[1]])))$value
    if (case[[2]]) {
      expect_identical(class(err), cpp_classes("std::bad_alloc"), label = conditionMessage(case[[1]]))
    } else {
      expect_identical(err, case[[1]], label = conditionMessage(case[[1]]))
    }
    answer <- capture(z$or_else(stop(case[[1]]), "its own answer"))$value
    expect_identical(answer, if (case[[3]]) case[[1]] else "its own answer", label = conditionMessage(case[[1]]))
  }
  # an interrupt is no error: it passes untouched
  interrupted <- tryCatch(z$as_bad_alloc_if_memory(signalCondition(structure(class = c("interrupt", "condition"), list()))),
                          interrupt = function(i) "interrupt")
  expect_identical(interrupted, "interrupt")
  # a time limit met during a call ends it with R's own error
  skip_on_cran()
  skip_if(under_valgrind(), "R code on large inputs")
  ms <- replicate(4, Matrix::kronecker(Matrix::Diagonal(30000), Matrix::Matrix(0.5, 10, 10)), simplify = FALSE)
  setTimeLimit(elapsed = 0.5, transient = TRUE)
  err <- capture(relms_compute_cross_terms(ms))$value
  setTimeLimit()
  expect_false(inherits(err, "C++Error"))
  expect_match(conditionMessage(err), "time limit")
  # a plain element whose conversion R cannot hold
  m <- matrix(1L, 2000, 2000)
  out <- under_heap_limit(function() capture(relms_compute_cross_terms(list(Matrix::Diagonal(2000), m)))$value)
  if (!identical(out, "no limit could be set")) expect_identical(class(out), cpp_classes("std::bad_alloc"))
})
