fixture <- function(...) test_path("fixtures", "machine", ...)

test_that("the CPUs of the affinity list are counted, ranges included", {
  cases <- list(
    list("4-7", 4), list("0-3,8", 5), list("8", 1), list("0,2,4-5", 4), list("0-14", 15),
    list("garbage", NA_real_), list("1--3", NA_real_), list("", NA_real_))
  for (case in cases) {
    status <- c("Name:\tR", paste0("Cpus_allowed_list:\t", case[[1]]))
    expect_identical(z$allowed_cpus(status), case[[2]], label = case[[1]])
  }
  expect_identical(z$allowed_cpus(readLines(fixture("status"))), 4)
  expect_identical(z$allowed_cpus(character()), NA_real_)
  expect_identical(z$allowed_cpus(z$read_lines(fixture("no such file"))), NA_real_)
})

test_that("the cgroup's CPU quota is whole CPUs, none where unlimited or missing", {
  expect_identical(z$cpu_quota(fixture("quota")), 2)
  expect_identical(z$cpu_quota(fixture("unlimited")), NA_real_)
  expect_identical(z$cpu_quota(fixture("no such cgroup")), NA_real_)
})

test_that("the BLAS's threads come from the first variable set", {
  cases <- list(
    list(c(OPENBLAS_NUM_THREADS = "4"), 4),
    list(c(OPENBLAS_NUM_THREADS = "", OMP_NUM_THREADS = "3"), 3),
    list(c(MKL_NUM_THREADS = "2", OMP_NUM_THREADS = "8"), 2),
    list(c(OPENBLAS_NUM_THREADS = "0", OMP_NUM_THREADS = "6"), 6),
    list(c(OPENBLAS_NUM_THREADS = "many"), NA_real_),
    list(character(), NA_real_))
  for (case in cases) expect_identical(z$blas_threads(case[[1]]), case[[2]], label = paste(names(case[[1]]), case[[1]], collapse = " "))
})

test_that("the cores are the fewest of what each fact allows", {
  cases <- list(
    list(15L, 4, NA, NA, 4), list(15L, 15, 2, NA, 2), list(15L, NA, NA, 1, 1),
    list(NA, NA, NA, NA, 1), list(2L, 8, 8, 8, 2), list(128L, NA, NA, NA, 64))
  for (case in cases) {
    expect_identical(as.double(z$machine_cores(case[[1]], case[[2]], case[[3]], case[[4]])), as.double(case[[5]]),
                     label = paste(case[1:4], collapse = " "))
  }
})

test_that("memory is read from meminfo and the cgroup", {
  info <- readLines(fixture("meminfo"))
  expect_identical(z$meminfo(c("MemTotal", "SwapFree", "Missing"), info),
                   c(MemTotal = 24567084 * 1024, SwapFree = 0, Missing = NA_real_))
  expect_identical(z$cgroup_value("memory.max", fixture("memory")), 4294967296)
  expect_identical(z$cgroup_value("memory.max", fixture("unlimited")), NA_real_)
})
