# Conditions: the routine's errors as R raises them (same classes and fields),
# the package's own classed errors, and how errors of the session (memory, time
# limits) are told from errors of what was being read.

# The condition the routine builds for a C++ exception of class `class`.
cpp_error <- function(class, message) {
  structure(class = c(class, "C++Error", "error", "condition"),
            list(message = message, call = NULL, cppstack = NULL))
}

not_compatible <- function(type) {
  cpp_error("Rcpp::not_compatible", sprintf("Not compatible with requested type: [type=%s; target=double].", type))
}

incompatible <- function(operation, r1, c1, r2, c2) {
  cpp_error("std::logic_error", sprintf("%s: incompatible matrix dimensions: %dx%d and %dx%d", operation, r1, c1, r2, c2))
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

# Dense copies asked for that cannot be had: refused before any of them is made.
# Past 65,535 rows that is the routine's own error.
dense_infeasible <- function(why, call) {
  if (!startsWith(why, "dense copies")) return(cpp_error("std::logic_error", too_large))
  structure(class = c("zentam::dense_infeasible", "error", "condition"), list(
    message = sprintf("products = \"dense\" cannot be had: %s: use products = \"auto\" or \"sparse\"", why),
    call = call))
}

non_finite <- function(ops, k, why, call) {
  structure(class = c("zentam::non_finite", "error", "condition"), list(
    message = sprintf("element %s stores NA, NaN or Inf values: %s", element_label(k, ops$labels), why),
    call = call))
}

invalid_element <- function(m, k, problem, labels, call) {
  structure(class = c("zentam::invalid_element", "error", "condition"), list(
    message = sprintf("element %s is not a valid %s object: %s", element_label(k, labels), class(m)[1L],
                      paste(problem, collapse = "; ")),
    call = call))
}

element_label <- function(k, labels) {
  if (!is.null(labels) && !is.na(labels[k]) && nzchar(labels[k])) sprintf("%d (%s)", k, labels[k]) else as.character(k)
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
