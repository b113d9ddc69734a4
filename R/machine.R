# Facts of the machine that the choice of products reads: which BLAS R uses and
# the cores it may run on, the memory of the machine (or of its container), and
# the memory free now. The fixed ones are found once a session.

# Facts of the machine that do not change while R runs, found once a session (the
# BLAS's name and the cores take files and system calls to ask for).
machine <- new.env(parent = emptyenv())

once <- function(name, value) {
  if (is.null(machine[[name]])) assign(name, value, envir = machine)
  machine[[name]]
}

blas_flops_per_second <- function() once("flops", find_blas_flops())

find_blas_flops <- function() {
  lib <- or_else(extSoftVersion()[["BLAS"]], "")
  if (!length(lib) || is.na(lib)) lib <- ""
  if (grepl("openblas|mkl|blis|atlas|accelerate|veclib|armpl|flexiblas|essl", lib, ignore.case = TRUE)) {
    optimised_flops_per_core * machine_cores()
  } else {
    reference_flops
  }
}

# Cores the BLAS can use: those this process may run on (its CPU affinity and its
# cgroup's CPU quota, as on a shared node or in a container), and no more than
# the threads the BLAS was told to use.
machine_cores <- function(cores = NULL, allowed = allowed_cpus(), quota = cpu_quota(), threads = blas_threads()) {
  if (is.null(cores)) cores <- or_else(parallel::detectCores(), NA_integer_)
  if (is.na(cores) || cores < 1L) cores <- 1L
  max(1L, min(cores, allowed, quota, threads, 64L, na.rm = TRUE))
}

# CPUs in this process's affinity mask (Linux), or NA. `status` is the text of
# /proc/self/status.
allowed_cpus <- function(status = read_lines("/proc/self/status")) {
  list <- sub("^Cpus_allowed_list:\\s*", "", grep("^Cpus_allowed_list:", status, value = TRUE))
  if (length(list) != 1L || !grepl("^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$", list)) return(NA_real_)
  ranges <- strsplit(strsplit(list, ",", fixed = TRUE)[[1L]], "-", fixed = TRUE)
  sum(vapply(ranges, function(r) diff(as.double(c(r, r)[1:2])) + 1, 0))
}

# The cgroup's CPU quota in whole CPUs ("quota period" in cpu.max), or NA where
# there is none ("max period") or no such file.
cpu_quota <- function(cgroup = "/sys/fs/cgroup") {
  parts <- unlist(strsplit(cgroup_line("cpu.max", cgroup), " ", fixed = TRUE))
  if (length(parts) != 2L || !all(grepl("^[0-9]+$", parts)) || parts[2L] == "0") return(NA_real_)
  ceiling(as.double(parts[1L]) / as.double(parts[2L]))
}

# Threads the BLAS was told to use, by the variables OpenBLAS, MKL, BLIS and OpenMP
# read (the first one set), or NA. `env` holds them by name.
blas_threads <- function(env = Sys.getenv(blas_thread_variables, names = TRUE)) {
  for (name in blas_thread_variables) {
    value <- unname(env[name])
    if (!is.na(value) && grepl("^[0-9]+$", value) && as.double(value) > 0) return(as.double(value))
  }
  NA_real_
}

blas_thread_variables <- c("OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS", "OMP_NUM_THREADS")

# The lines of a file, none where it cannot be read.
read_lines <- function(file, n = -1L) or_else(suppressWarnings(readLines(file, n = n)), character())

# Bytes of memory of the machine (or of the container it runs in), where the
# system tells (Linux); 8 GB elsewhere.
total_memory <- function() once("memory", find_total_memory())

find_total_memory <- function() {
  total <- meminfo("MemTotal")
  limit <- cgroup_limit()
  total <- min(total, limit, na.rm = TRUE)
  if (is.finite(total)) total else 8e9
}

# Bytes that can be had now without swapping out: only to refuse, before any
# product, a call whose memory surely cannot be had.
available_memory <- function() {
  available <- sum(meminfo(c("MemAvailable", "SwapFree")))
  limit <- cgroup_limit() - cgroup_value("memory.current")
  available <- min(available, limit, na.rm = TRUE)
  if (is.finite(available)) available else Inf
}

# Bytes this process holds in memory (Linux), or NA elsewhere.
resident_bytes <- function() {
  pages <- or_else(scan("/proc/self/statm", what = 0, n = 2L, quiet = TRUE), NA_real_)
  if (length(pages) == 2L) 4096 * pages[2L] else NA_real_
}

meminfo <- function(fields, info = read_lines("/proc/meminfo", n = 20L)) {
  vapply(fields, function(field) {
    kb <- sub(sprintf("^%s:\\s*([0-9]+) kB$", field), "\\1", grep(sprintf("^%s:", field), info, value = TRUE))
    if (length(kb) == 1L) 1024 * as.double(kb) else NA_real_
  }, 0)
}

cgroup_value <- function(file, cgroup = "/sys/fs/cgroup") {
  value <- cgroup_line(file, cgroup)
  if (length(value) == 1L && grepl("^[0-9]+$", value)) as.double(value) else NA_real_
}

# The first line of a cgroup file, or nothing where there is none.
cgroup_line <- function(file, cgroup = "/sys/fs/cgroup") read_lines(file.path(cgroup, file), n = 1L)

cgroup_limit <- function() cgroup_value("memory.max")
