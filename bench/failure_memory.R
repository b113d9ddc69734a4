# Resident memory growth of this R process over repeated calls that fail, after as
# many calls to warm up (R's own heap then has what the loop needs):
#   coercion: 40 calls on four 500 x 500 matrices whose last is complex, failing
#             under options(warn = 2) in the coercion of that element;
#   result:   25 calls on three 1000 x 1000 matrices, failing because a vector heap
#             limit (mem.maxVSize) refuses the 1000 x 1000 result;
#   empty:    200 calls on an empty list under options(warn = 2), failing at its warning.
#   Rscript bench/failure_memory.R
suppressPackageStartupMessages(library(zentam))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
sys.source(file.path(here, "..", "tests", "testthat", "helper-zentam.R"), envir = globalenv())

d <- matrix(1, 500, 500)
z <- matrix(complex(real = 1, imaginary = 1), 500, 500)
big <- matrix(1, 1000, 1000)
coerce <- function() try(relms_compute_cross_terms(list(d, d, d, z)), silent = TRUE)
empty <- function() try(relms_compute_cross_terms(list()), silent = TRUE)
refused <- function() under_heap_limit(function() try(relms_compute_cross_terms(list(big, big, big)), silent = TRUE))

old <- options(warn = 2)
cat(sprintf("coercion under warn = 2, 40 calls:   %6.2f MB  (%s)\n", rss_growth(40, coerce), gsub("\\s+", " ", trimws(coerce()))))
cat(sprintf("empty list under warn = 2, 200 calls: %6.2f MB  (%s)\n", rss_growth(200, empty), gsub("\\s+", " ", trimws(empty()))))
options(old)
cat(sprintf("result refused by the heap limit, 25 calls: %6.2f MB  (%s)\n", rss_growth(25, refused), gsub("\\s+", " ", trimws(refused()))))
