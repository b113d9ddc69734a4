# The plan of a call on the Matrix path: every check the call makes before its
# first product, and every decision its execution follows (the way, the
# elements the sparse way holds dense, the order it takes them in, the chunks).
# relms_compute_cross_terms() is read + plan + execute + result;
# relms_cross_terms_plan() is read + plan, with each way's estimates added.

plan_cross_terms <- function(ops, method, products, call) {
  K <- length(ops$g)
  plan <- new_plan(method, K, "Matrix")
  plan$n <- ops$n
  if (K < 2L) {
    plan$products <- "none"
    return(plan)
  }
  plan$products <- choose_products(ops, method, products, call)
  if (plan$products == "sparse") {
    check_sparse(ops, method)
    plan$dense <- held_dense(ops, method)
    plan$order <- suffix_order(ops, method)
    if (!any(plan$dense)) plan$chunks <- chunking(ops)
  }
  plan
}

new_plan <- function(method, K, path) {
  structure(class = "zentam_plan", list(
    method = method, K = K, path = path, products = "dense", dense = logical(K), dense_elements = integer(),
    order = seq_len(K), chunks = NULL, seconds = c(sparse = NA_real_, dense = NA_real_),
    bytes = c(sparse = NA_real_, dense = NA_real_), dense_bytes = NA_real_))
}

# The way a call would take, without computing it: which products (dense ones in
# compiled code on R matrices; sparse or dense ones on the Matrix path), which
# elements the sparse way holds dense, and each way's estimated seconds and bytes.
# Checks and errors are those of the call, up to its first product.
relms_cross_terms_plan <- function(matrices, method = c("pairwise", "suffix"), ...,
                                   products = c("auto", "sparse", "dense"), align = FALSE) {
  call <- sys.call()
  args <- call_arguments(matrices, method, products, align, ...length(), match.call(expand.dots = FALSE), call)
  ms <- if (is.null(args$ms)) as.list(matrices) else args$ms
  if (!length(ms)) stop(cpp_error("zentam::empty_list", "the list of matrices is empty"))
  method <- args$method
  if (is.null(args$ms) || !any(vapply(ms, is_matrix_object, NA))) return(new_plan(method, length(ms), "routine"))
  ops <- read_operands(ms, args$labels, call)
  plan <- plan_cross_terms(ops, method, args$products, call)
  if (plan$products == "none") return(plan)
  sparse <- stacking(ops, method)
  plan$dense_elements <- which(sparse$dense)
  plan$seconds <- c(sparse = sparse$seconds, dense = if (isTRUE(dense_feasible(ops, method))) dense_seconds(ops, method) else NA_real_)
  plan$bytes <- c(sparse = sparse$bytes, dense = dense_bytes(ops, method))
  plan$dense_bytes <- plan$bytes[["dense"]]
  # the chunks' own reordered copies of the elements are the execution's
  if (!is.null(plan$chunks)) plan$chunks <- plan$chunks[c("order", "ends")]
  plan
}

print.zentam_plan <- function(x, ...) {
  if (x$path == "routine") {
    cat(sprintf("relms_compute_cross_terms(): %d R matrices, method \"%s\": dense products in compiled code\n", x$K, x$method))
    return(invisible(x))
  }
  cat(sprintf("relms_compute_cross_terms(): %d elements of %.0f rows on the Matrix path, method \"%s\"\n", x$K, x$n, x$method))
  cat(sprintf("  products: %s%s\n", x$products,
              if (x$products == "sparse" && length(x$dense_elements)) {
                sprintf(" (element%s %s held dense)", if (length(x$dense_elements) > 1L) "s" else "", paste(x$dense_elements, collapse = ", "))
              } else ""))
  if (!identical(x$order, seq_len(x$K))) cat(sprintf("  elements taken in the order %s\n", paste(x$order, collapse = ", ")))
  if (x$products != "none") {
    cat(sprintf("  estimated: sparse %s and %s, dense %s (%s)\n", seconds_text(x$seconds[["sparse"]]), bytes_text(x$bytes[["sparse"]]),
                if (is.na(x$seconds[["dense"]])) "not possible" else seconds_text(x$seconds[["dense"]]),
                if (is.na(x$seconds[["dense"]])) sprintf("dense copies %s", bytes_text(x$bytes[["dense"]])) else bytes_text(x$bytes[["dense"]])))
  }
  invisible(x)
}

seconds_text <- function(s) if (s < 1) sprintf("%.2g s", s) else sprintf("%.1f s", s)

bytes_text <- function(b) if (b < 1e9) sprintf("%.0f MB", b / 1e6) else gb(b)
