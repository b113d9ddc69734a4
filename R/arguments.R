# The arguments of both entry points, read and checked before any work.

# The arguments of relms_compute_cross_terms() and relms_cross_terms_plan(), read
# and checked alike: `method` and `products` matched, `align` checked, and a list
# given as its elements without attributes (`ms`), with their names (`labels`),
# aligned where asked for. `ms` is NULL for anything else, which the routine reads
# with as.list(). `mc` is the call as matched (asked for only where arguments are
# misplaced), `call` as made.
call_arguments <- function(matrices, method, products, align, dots, mc, call) {
  if (dots || !(is.null(method) || is.character(method))) misplaced_arguments(mc, method, call)
  method <- match.arg(method, c("pairwise", "suffix"))
  products <- match.arg(products, c("auto", "sparse", "dense"))
  if (forgot_list(matrices)) stop(cpp_error("Rcpp::not_a_matrix", "Not a matrix."))
  if (!isTRUE(align) && !isFALSE(align)) stop(invalid_argument("`align` must be TRUE or FALSE", call))
  args <- list(method = method, products = products, ms = NULL, labels = NULL, aligned = FALSE)
  if (typeof(matrices) != "list") return(args)
  args$labels <- attr(matrices, "names", exact = TRUE)
  ms <- matrices
  attributes(ms) <- NULL
  if (align && length(ms)) {
    ms <- align_elements(ms, args$labels, call)
    args$aligned <- TRUE
  }
  args$ms <- ms
  args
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
