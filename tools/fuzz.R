# Runs the test suite's random-argument generator for longer:
#   Rscript tools/fuzz.R [draws] [seed]        (defaults: 100000 draws, seed 1)
# Needs zentam installed (e.g. R_LIBS=.build/lib after tools/run.sh example) and testthat.
args <- commandArgs(TRUE)
draws <- if (length(args) >= 1) as.integer(args[[1]]) else 100000L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
suppressPackageStartupMessages(library(zentam))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
for (f in c("helper-zentam.R", "helper-fuzz.R")) sys.source(file.path(here, "..", "tests", "testthat", f), envir = globalenv())
t0 <- proc.time()[["elapsed"]]
res <- run_fuzz(draws, seed)
cat(sprintf("%d draws (seed %d) in %.0f s: %d returned a matrix, %d failed as documented, %d misbehaved\n",
            res$draws, seed, proc.time()[["elapsed"]] - t0, res$succeeded,
            res$draws - res$succeeded - res$misbehaved, res$misbehaved))
if (res$misbehaved > 0) {
  str(res$examples)
  quit(status = 1)
}
