# Both methods, for the tests that run each.
each_method <- c("pairwise", "suffix")

# The plain definition of S, one pair at a time in pair order, each pair added
# as S + (P + t(P)); independent of the package's own code.
reference_cross_terms <- function(ms) {
  ms <- lapply(ms, function(m) {
    d <- dim(m)
    m <- if (is.complex(m)) Re(m) else as.double(m)
    array(m, d)
  })
  n <- nrow(ms[[1]])
  S <- matrix(0, n, n)
  K <- length(ms)
  for (i in seq_len(K - 1)) {
    for (j in (i + 1):K) {
      P <- ms[[i]] %*% ms[[j]]
      S <- S + (P + t(P))
    }
  }
  unname(S)
}

# Runs expr and returns its value or error together with every warning raised,
# in order (warnings are muffled so the call goes on, as it would in R).
capture <- function(expr) {
  warnings <- character()
  value <- tryCatch(
    withCallingHandlers(expr, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) e
  )
  list(value = value, warnings = warnings)
}

cpp_classes <- function(cls) c(cls, "C++Error", "error", "condition")

too_large <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"

# An integer matrix of 65,536 x 65,537 entries (more than 2^32 - 1) that takes no
# memory: R's compact sequence, with a dim attribute.
huge_altrep <- function() {
  x <- 1:(65536 * 65537)
  dim(x) <- c(65536L, 65537L)
  x
}

# Resident memory of this R process in MB (Linux only).
rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS:", status, value = TRUE))) / 1024
}

# Memory growth, in MB, over `times` runs of `fn`, measured after as many runs
# to warm up, so that R's own heap has grown to what the loop needs. The least
# growth of `batches` such runs: a leak grows the process in every batch, while
# the allocator's own growth (a freed block it keeps, a heap it has not trimmed
# yet) comes and goes, and in a long test session once reached 55 MB in a single
# batch of 40 calls that leak nothing.
rss_growth <- function(times, fn, batches = 3) {
  for (k in seq_len(times)) fn()
  growth <- numeric(batches)
  for (b in seq_len(batches)) {
    invisible(gc())
    before <- rss_mb()
    for (k in seq_len(times)) fn()
    invisible(gc())
    growth[b] <- rss_mb() - before
  }
  min(growth)
}

under_valgrind <- function() identical(Sys.getenv("ZENTAM_VALGRIND"), "true")
# The address sanitizer keeps freed memory in quarantine and reserves its own address space.
under_sanitizer <- function() identical(Sys.getenv("ZENTAM_SANITIZE"), "true")

# Runs f() with R's vector heap capped just above what it holds. R only accepts a
# limit at or above its current heap size: the heap is first filled to within about
# 5 MB of that size. Returns f()'s value, or "no limit could be set".
under_heap_limit <- function(f) {
  g <- gc()
  room <- g[2, 4] - g[2, 2]
  ballast <- if (room > 4) numeric((room - 4) * 2^17)
  limit <- mem.maxVSize(ceiling(g[2, 4]) + 1)
  on.exit(mem.maxVSize(Inf))
  if (!is.finite(limit)) return("no limit could be set")
  f()
}

skip_if_no_procfs <- function() skip_if_not(file.exists("/proc/self/status"), "needs /proc")

# The values of a double vector as raw bytes: compares NaN payloads too.
bits <- function(x) writeBin(as.vector(x), raw())

# A NaN whose payload is neither R's NA nor the default NaN.
nan_payload <- function(p) readBin(as.raw(c(p, 0, 0, 0, 0, 0, 0xf8, 0x7f)), "double")

# Runs `code` in a new R process whose address space may grow by only `extra`
# bytes beyond what it uses once zentam is loaded, so that any larger allocation
# fails for certain on any machine. Returns the value of `code`.
with_memory_limit <- function(extra, code) {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("prlimit")), "needs Linux and prlimit")
  skip_if(under_sanitizer(), "address sanitizer")
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(unique(c(dirname(find.package("zentam")), .libPaths()))), collapse = "")),
    "suppressPackageStartupMessages(library(zentam))",
    "vm <- as.numeric(gsub('\\\\D', '', grep('^VmSize:', readLines('/proc/self/status'), value = TRUE))) * 1024",
    sprintf("stopifnot(system2('prlimit', c(paste0('--pid=', Sys.getpid()), sprintf('--as=%%.0f', vm + %.0f))) == 0)",
            extra),
    paste("value <-", paste(deparse(substitute(code)), collapse = "\n")),
    sprintf("saveRDS(value, %s)", deparse(out))
  ), script)
  log <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE, stderr = TRUE)
  if (!file.exists(out)) stop("the child process failed:\n", paste(log, collapse = "\n"))
  readRDS(out)
}

# The facts of the machine that the choice of products reads (the BLAS's speed,
# from its name and the cores, and the machine's memory), pinned for every test:
# with OpenBLAS on 15 cores dense products are cheap enough to win where on two
# they lose, and a test's way, order and bits must not depend on the machine that
# runs it. A test of its own may pin other values (local_blas_flops()).
pinned_machine <- list(flops = 50e9, memory = 16e9)
pin_machine <- function() {
  machine <- asNamespace("zentam")$machine
  for (name in names(pinned_machine)) assign(name, pinned_machine[[name]], envir = machine)
}
pin_machine()

# Skips the calling test where the memory it needs is not free now, saying so:
# CI counts these skips apart.
skip_if_memory_short <- function(bytes) {
  info <- tryCatch(readLines("/proc/meminfo"), error = function(e) character())
  kb <- as.numeric(sub("\\D*(\\d+).*", "\\1", grep("^MemAvailable:", info, value = TRUE)))
  free <- if (length(kb) == 1L) 1024 * kb else 0
  skip_if(free < bytes, sprintf("lack of memory: needs %.0f GB free, %.1f GB are", bytes / 1e9, free / 1e9))
}

# Pins the BLAS speed the cost model assumes (an optimised BLAS on two cores by
# default) until the calling test ends, so that the way it chooses does not depend
# on the machine that runs the test: with OpenBLAS on 15 cores, dense products are
# cheap enough to win where on two they lose.
local_blas_flops <- function(flops = 50e9, frame = parent.frame()) {
  machine <- asNamespace("zentam")$machine
  old <- machine$flops
  assign("flops", flops, envir = machine)
  restore <- function() if (is.null(old)) rm("flops", envir = machine) else assign("flops", old, envir = machine)
  do.call(on.exit, list(as.call(list(restore)), add = TRUE), envir = frame)
}
