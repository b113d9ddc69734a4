library(testthat)
library(zentam)

test_check("zentam")
