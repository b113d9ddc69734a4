# Where the sparse way's time goes, on bench/family.R's data (K = 4):
#
#   Rscript bench/profile.R [--n=1e6] [--method=suffix] [--no-ids] [--pages]   (R_LIBS pointing at zentam)
#
# One call in this fresh process under Rprof (with the collector's share,
# gc.profiling = TRUE), each sample given to the innermost step of the way on its
# stack: reading the operands, the size check and the chunks' ends, the blocks cut
# from the elements, their suffix sums, expanding stored triangles, stacking, the
# CHOLMOD products, S = H + t(H), joining the chunks, and R's collector wherever it
# ran. Also the number of collections of each level (gcinfo()), and the fresh
# pages the call touched (minor page faults; their cost varies between machines,
# and on one machine with the memory the process holds). The data are cached
# as bench/family.R caches them (ZENTAM_BENCH_DATA).
#
# --pages: instead of Rprof, the fresh pages and the seconds of each step, each
# without the steps it calls, from wrappers put around the package's functions in
# this process (the collector's share falls to the step it ran in). Where the page
# counts grow as n but the seconds faster, it is the price of a page that grew.
suppressPackageStartupMessages({
  library(Matrix)
  library(zentam)
})
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1L]) else default
}
n <- as.numeric(opt("n", "1e6"))
method <- opt("method", "suffix")
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "helpers.R"))  # family_file(), without_ids(); family_study() in another process
data_dir <- Sys.getenv("ZENTAM_BENCH_DATA", file.path(tempdir(), "zentam-family"))
dir.create(data_dir, showWarnings = FALSE, recursive = TRUE)
file <- family_file(n, data_dir)
if (!file.exists(file)) {
  # made by another R process, so that this one holds only what it reads
  make <- sprintf("suppressPackageStartupMessages(library(Matrix)); source(%s); source(%s); invisible(family_study(%.0f, %s))",
                  deparse(file.path(here, "..", "inst", "family", "simulate.R")), deparse(file.path(here, "helpers.R")), n, deparse(data_dir))
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(make)))
}
# --no-ids: the same matrices without their dimnames, to see what the ids cost
# (every collection sweeps R's table of strings), from a file saved without them
ids <- !"--no-ids" %in% args
if (!ids) file <- without_ids(file)
ms <- readRDS(file)

# the steps, innermost first where one calls another
steps <- c("<GC>" = "R's collector", stacked_product = "CHOLMOD products", side_by_side = "stacking",
           asMethod = "expanding triangles", suffix_transposes = "suffix sums", diagonal_block = "blocks cut",
           symmetrised = "S = H + t(H)", diagonal_join = "joining chunks", check_sparse = "size check, chunk ends",
           chunking = "size check, chunk ends", operands = "reading operands")
# fresh pages the call touches: the process's minor page faults (Linux only)
faults <- function() {
  stat <- tryCatch(readLines("/proc/self/stat", warn = FALSE), error = function(e) "")
  as.numeric(strsplit(sub(".*\\) ", "", stat), " ")[[1L]][8L])
}

if ("--pages" %in% args) {
  ns <- asNamespace("zentam")
  # the steps above that are the package's functions, and the chunk's terms around
  # Matrix's expanding
  wrapped <- c(steps[!names(steps) %in% c("<GC>", "asMethod")],
               triangle_cross_terms = "expanding triangles, rest of a chunk's terms")
  spent <- matrix(0, length(wrapped), 2L, dimnames = list(names(wrapped), c("pages", "seconds")))
  inner <- list()  # for each wrapped call in progress, what the wrapped calls inside it took
  now <- function() c(faults(), proc.time()[["elapsed"]])
  measured <- function(name, f) {
    force(name)
    force(f)
    function(...) {
      start <- now()
      inner[[length(inner) + 1L]] <<- c(0, 0)
      on.exit({
        total <- now() - start
        spent[name, ] <<- spent[name, ] + total - inner[[length(inner)]]
        inner[[length(inner)]] <<- NULL
        if (length(inner)) inner[[length(inner)]] <<- inner[[length(inner)]] + total
      })
      f(...)
    }
  }
  for (name in names(wrapped)) {
    f <- get(name, ns)
    unlockBinding(name, ns)
    assign(name, measured(name, f), ns)
    lockBinding(name, ns)
  }
  invisible(gc())
  start <- now()
  system_start <- proc.time()[["sys.self"]]
  S <- relms_compute_cross_terms(ms, method)
  total <- now() - start
  system_seconds <- proc.time()[["sys.self"]] - system_start
  by_step <- rowsum(spent, wrapped[rownames(spent)])
  by_step <- rbind(by_step, other = total - colSums(by_step))
  by_step <- by_step[order(-by_step[, "pages"]), , drop = FALSE]
  cat(sprintf("n = %s, K = 4, \"%s\"%s: %.2f s, %.0f fresh pages (%.0f MB), system time %.2f s (%.1f us a page)\n",
              format(n, big.mark = ",", scientific = FALSE), method, if (ids) "" else ", without ids", total[2L], total[1L],
              total[1L] * 4096 / 1e6, system_seconds, 1e6 * system_seconds / max(total[1L], 1)))
  for (k in seq_len(nrow(by_step))) {
    cat(sprintf("  %-44s %8.0f pages  %6.2f s\n", rownames(by_step)[k], by_step[k, "pages"], by_step[k, "seconds"]))
  }
  quit(save = "no")
}

out <- tempfile()
invisible(gc())
log <- textConnection("collections", "w", local = TRUE)
sink(log, type = "message")
invisible(gcinfo(TRUE))
Rprof(out, gc.profiling = TRUE, interval = 0.005)
f0 <- faults()
t0 <- proc.time()
S <- relms_compute_cross_terms(ms, method)
spent <- proc.time() - t0
f1 <- faults()
seconds <- spent[["elapsed"]]
Rprof(NULL)
invisible(gcinfo(FALSE))
sink(type = "message")
close(log)

samples <- readLines(out)[-1L]
samples <- samples[!startsWith(samples, "sample.interval")]
stacks <- strsplit(gsub('"', "", samples), " ", fixed = TRUE)
step_of <- function(frames) {
  hit <- match(frames, names(steps))
  if (all(is.na(hit))) return("other")
  first <- names(steps)[hit[which(!is.na(hit))[1L]]]
  # Matrix's coercions also read the elements
  if (first == "asMethod" && "operands" %in% frames) first <- "operands"
  steps[[first]]
}
share <- table(vapply(stacks, step_of, ""))
share <- sort(share / sum(share), decreasing = TRUE)
levels <- table(sub(".*\\(level ([0-9])\\).*", "\\1", grep("^Garbage collection", collections, value = TRUE)))
cat(sprintf("n = %s, K = 4, \"%s\"%s: %.2f s in this fresh process\n", format(n, big.mark = ",", scientific = FALSE), method,
            if (ids) "" else ", without ids", seconds))
for (k in seq_along(share)) cat(sprintf("  %-24s %5.1f%%  %5.2f s\n", names(share)[k], 100 * share[[k]], seconds * share[[k]]))
cat(sprintf("fresh pages: %.0f (%.0f MB), system time %.2f s\n", f1 - f0, (f1 - f0) * 4096 / 1e6, spent[["sys.self"]]))
cat("collections by level:", paste(sprintf("%s: %d", names(levels), as.integer(levels)), collapse = ", "), "\n")
