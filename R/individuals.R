# Rows and columns are matched by position. Where two elements carry names for the
# same individuals and these differ, the call warns before its first product; where
# all names agree they are the result's (on the Matrix path).

# Row and column names of an element as the caller set them: a Matrix object's
# through its method (a symmetric one stores one side), a plain one's attribute.
names_of <- function(m) {
  dn <- if (is_matrix_object(m)) dimnames(m) else attr(m, "dimnames", exact = TRUE)
  if (is.null(dn)) list(NULL, NULL) else dn
}

# `shapes` holds each element's dim, or NULL for one the call fails on: such a
# call gets no warning. With all elements n x n every row and column stands for
# one individual; with two elements n x p and p x n, the rows of the first and the
# columns of the second do (and the columns of the first and the rows of the
# second stand for the p inner ones). Warns about the first pair whose names
# differ, and returns the names S carries: the individuals' names where all of
# them agree, or NULL.
check_individuals <- function(ms, shapes, labels, call) {
  K <- length(ms)
  if (K == 0L || any(vapply(shapes, is.null, NA))) return(NULL)
  dn <- lapply(ms, names_of)
  rows <- lapply(dn, `[[`, 1L)
  cols <- lapply(dn, `[[`, 2L)
  n <- shapes[[1L]][1L]
  if (K == 1L) return(rows[[1L]])
  if (all(vapply(shapes, function(d) d[1L] == n && d[2L] == n, NA))) {
    sides <- list(list(rows, "row"), list(cols, "column"))
    everyone <- c(rows, cols)
  } else if (K == 2L && shapes[[1L]][2L] == shapes[[2L]][1L] && shapes[[2L]][2L] == n) {
    sides <- list(list(list(rows[[1L]], cols[[2L]]), c("row", "column")),
                  list(list(cols[[1L]], rows[[2L]]), c("column", "row")))
    everyone <- list(rows[[1L]], cols[[2L]])
  } else {
    return(NULL)
  }
  for (side in sides) {
    if (warn_if_differ(side[[1L]], rep_len(side[[2L]], length(side[[1L]])), labels, call)) return(NULL)
  }
  named <- Filter(Negate(is.null), everyone)
  if (!length(named) || !all(vapply(named, identical, NA, named[[1L]]))) return(NULL)
  named[[1L]]
}

# Compares every name vector (names[[i]], the `side[i]` names of element i) with
# the first one present; warns about the first that differs and returns whether it did.
warn_if_differ <- function(names, side, labels, call) {
  present <- which(!vapply(names, is.null, NA))
  if (length(present) < 2L) return(FALSE)
  a <- present[1L]
  for (b in present[-1L]) {
    x <- as.character(names[[a]])
    y <- as.character(names[[b]])
    if (identical(x, y)) next
    warning(names_differ(x, y, side[c(a, b)], c(a, b), labels, call))
    return(TRUE)
  }
  FALSE
}

names_differ <- function(x, y, side, element, labels, call) {
  named <- function(i) !is.null(labels) && !is.na(labels[i]) && nzchar(labels[i])
  label <- function(i) if (named(i)) sprintf("%d (%s)", i, labels[i]) else i
  which_names <- if (side[1L] == side[2L]) {
    sprintf("the %s names of elements %s and %s differ", side[1L], label(element[1L]), label(element[2L]))
  } else {
    sprintf("the %s names of element %s and the %s names of element %s differ",
            side[1L], label(element[1L]), side[2L], label(element[2L]))
  }
  by_position <- "Rows and columns are matched by position, not by name"
  same_people <- length(x) == length(y) && !anyDuplicated(x) && all(y %in% x)
  message <- if (same_people) {
    ids <- if (named(element[1L])) {
      sprintf("ids <- %snames(%s)", c(row = "row", column = "col")[[side[1L]]], labels[element[1L]])
    } else {
      sprintf("ids the %s names of element %d", side[1L], element[1L])
    }
    reorder <- if (side[1L] == side[2L]) "M[ids, ids]" else "M[ids, ] or M[, ids]"
    sprintf("%s: they hold the same %d individuals in another order. %s: put every matrix in one order first, e.g. %s with %s.",
            which_names, length(x), by_position, reorder, ids)
  } else {
    k <- if (length(x) == length(y)) which(x != y | is.na(x) != is.na(y))[1L] else min(length(x), length(y)) + 1L
    sprintf("%s (%s %d: %s against %s). %s.", which_names, side[1L], k,
            encodeString(x[k], quote = "\""), encodeString(y[k], quote = "\""), by_position)
  }
  structure(class = c("zentam::names_differ", "warning", "condition"), list(message = message, call = call))
}
