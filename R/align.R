# align = TRUE: every element put in the order of the first element's row names,
# rows and columns, before anything else; off by default (rows and columns are
# matched by position).
align_elements <- function(ms, labels, call) {
  ids <- names_of(ms[[1L]])[[1L]]
  for (k in seq_along(ms)) {
    dn <- names_of(ms[[k]])
    d <- dim(ms[[k]])
    if (length(d) != 2L || d[1L] != d[2L]) stop(ids_differ(k, labels, "is not a square matrix", call))
    for (side in 1:2) {
      names <- dn[[side]]
      what <- c("row", "column")[side]
      if (is.null(ids)) stop(ids_differ(1L, labels, "has no row names", call))
      if (is.null(names)) stop(ids_differ(k, labels, sprintf("has no %s names", what), call))
      at <- match(ids, names)
      if (length(names) != length(ids) || anyNA(at) || anyDuplicated(names)) {
        stop(ids_differ(k, labels, sprintf("has %s names that are not the row names of element 1 in another order", what), call))
      }
      if (side == 1L) rows <- at else cols <- at
    }
    if (is.unsorted(rows, strictly = TRUE) || is.unsorted(cols, strictly = TRUE)) {
      ms[[k]] <- ms[[k]][rows, cols, drop = FALSE]
    }
  }
  ms
}

ids_differ <- function(k, labels, what, call) {
  structure(class = c("zentam::ids_differ", "error", "condition"), list(
    message = sprintf("align = TRUE: element %s %s", element_label(k, labels), what), call = call))
}
