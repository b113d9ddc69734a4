# Errors raised in R with the routine's classes and fields, and the checks of the
# arguments that come before any work.

# The condition the routine builds for a C++ exception of class `class`.
cpp_error <- function(class, message) {
  structure(class = c(class, "C++Error", "error", "condition"),
            list(message = message, call = NULL, cppstack = NULL))
}

# Evaluates `expr`, reporting memory that R, Matrix or CHOLMOD could not provide
# as the routine reports its own (std::bad_alloc); every other condition (an
# interrupt, a time limit, any other error) passes through unchanged.
as_bad_alloc_if_memory <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (!inherits(e, "C++Error") && is_memory_error(e)) stop(cpp_error("std::bad_alloc", "std::bad_alloc"))
    stop(e)
  })
}

# R's messages for memory it could not allocate, as this session words them
# (they are translated), and CHOLMOD's "out of memory" as Matrix reports it.
memory_messages <- function() {
  formats <- c("cannot allocate vector of size %0.1f Gb", "cannot allocate vector of size %0.1f Mb",
               "cannot allocate vector of size %0.f Kb", "vector memory exhausted (limit reached?)",
               "cannot allocate memory block of size %0.1f Gb", "cannot allocate memory block of size %0.1f Mb",
               "'Calloc' could not allocate memory (%.0f of %u bytes)",
               "'R_Calloc' could not allocate memory (%.0f of %u bytes)")
  prefixes <- unique(c(formats, gettext(formats, domain = "R")))
  prefixes <- sub("%.*$", "", prefixes)
  c(prefixes, "'out of memory'")
}

is_memory_error <- function(e) {
  if (inherits(e, "C++Error")) return(inherits(e, "std::bad_alloc"))
  mentions(e, memory_messages())
}

# R's messages for a limit of setTimeLimit() or setSessionTimeLimit() that was met.
time_limit_messages <- function() {
  m <- c("reached elapsed time limit", "reached CPU time limit",
         "reached session elapsed time limit", "reached session CPU time limit")
  unique(c(m, gettext(m, domain = "R")))
}

# Errors of the session, not of what was being read or probed: memory that could
# not be had and time limits. A check that turns errors into its own answer lets
# them through (a limit is met once: swallowed, it is gone).
is_session_error <- function(e) {
  is_memory_error(e) || (!inherits(e, "C++Error") && mentions(e, time_limit_messages()))
}

# Whether the condition's message holds one of `messages` (S4 dispatch may have
# put its own words before it).
mentions <- function(e, messages) {
  message <- conditionMessage(e)
  any(vapply(messages, function(m) grepl(m, message, fixed = TRUE), NA))
}

# `expr`, or `value` where it fails for a reason of its own.
or_else <- function(expr, value) {
  tryCatch(expr, error = function(e) if (is_session_error(e)) stop(e) else value)
}

# A plain vector or matrix passed without list(): as.list() would make one element
# per value, none with a dim, so the routine would fail on the first of them with
# "Not a matrix." after building them all (seconds for a 4000 x 4000 matrix). The
# same goes for a Matrix object, whose as.list() gives its n^2 values.
forgot_list <- function(x) {
  (is.atomic(x) && !is.object(x) && length(x) > 0L) ||
    (is_matrix_object(x) && prod(as.double(dim(x))) > 0)
}

# Matrices passed one by one, relms_compute_cross_terms(A, D): the second lands in
# `method` and any further ones in `...`. `mc` is the call as matched, `call` as made.
misplaced_arguments <- function(mc, method, call) {
  dots <- mc$...
  tags <- names(dots)
  if (!is.null(tags) && any(nzchar(tags))) {
    unused <- vapply(which(nzchar(tags)), function(k) paste(tags[k], "=", deparse1(dots[[k]])), "")
    stop(invalid_argument(sprintf("unused argument%s (%s): the arguments are `matrices`, `method`, `products` and `align`",
                                  if (length(unused) > 1L) "s" else "", paste(unused, collapse = ", ")), call))
  }
  data_in_method <- !(is.null(method) || is.character(method))
  if (data_in_method && !length(dots) && is.atomic(method) && is.null(dim(method)) && length(method) == 1L) {
    stop(invalid_argument("`method` must be \"pairwise\" or \"suffix\"", call))
  }
  parts <- c(list(mc$matrices), if (data_in_method) list(mc$method), dots)
  fix <- as.call(c(list(mc[[1L]], as.call(c(list(as.name("list")), parts))),
                   if (!data_in_method && !is.null(mc$method)) list(method = mc$method)))
  stop(invalid_argument(paste0("the matrices go in one list, ", deparse1(fix), "; `method` is \"pairwise\" or \"suffix\""), call))
}

invalid_argument <- function(message, call) {
  structure(class = c("zentam::invalid_argument", "error", "condition"),
            list(message = message, call = call))
}

# A fault of the package's own, found before anything is handed to Matrix.
internal_error <- function(what) {
  stop(structure(class = c("zentam::internal_error", "error", "condition"), list(
    message = paste0("zentam internal error: ", what, "; please report it with the input"), call = NULL)))
}
