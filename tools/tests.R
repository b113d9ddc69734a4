# Runs the test suite against an installed zentam, for the CI runs that do not
# go through R CMD check (other kernels, sanitizers, CRAN releases, valgrind):
#   R --vanilla --quiet -f tools/tests.R --args LIB [LIB ...] [--filter=REGEX]
# zentam is loaded from the first LIB; all LIBs go before the default libraries
# (e.g. a private library of Rcpp and RcppArmadillo).
all <- commandArgs(FALSE)
file <- c(sub("^--file=", "", grep("^--file=", all, value = TRUE)), all[which(all == "-f") + 1])[1]
root <- normalizePath(file.path(dirname(file), ".."))
args <- commandArgs(TRUE)
filter <- sub("^--filter=", "", grep("^--filter=", args, value = TRUE))
libs <- grep("^--filter=", args, value = TRUE, invert = TRUE)
.libPaths(c(libs, .libPaths()))
library(testthat)
library(zentam, lib.loc = libs[1])
cat("testing with Rcpp", format(packageVersion("Rcpp")), "RcppArmadillo",
    format(packageVersion("RcppArmadillo")), "and Matrix", format(packageVersion("Matrix")), "from",
    paste(unique(dirname(find.package(c("Rcpp", "Matrix")))), collapse = " and "), "\n")
test_dir(file.path(root, "tests", "testthat"), filter = if (length(filter)) filter,
         reporter = "check", package = "zentam", load_package = "none")
