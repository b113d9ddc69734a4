# The way a call would take, without computing it: which products (the routine on
# R matrices; sparse or dense ones on the Matrix path), which elements the sparse
# way holds dense, and the estimates the choice compared. Checks and errors are
# those of the call, up to its first product.
relms_cross_terms_plan <- function(matrices, method = c("pairwise", "suffix"),
                                   products = c("auto", "sparse", "dense"), align = FALSE) {
  method <- match.arg(method)
  products <- match.arg(products)
  call <- sys.call()
  if (typeof(matrices) != "list") stop(invalid_argument("`matrices` must be a list of matrices", call))
  labels <- attr(matrices, "names", exact = TRUE)
  ms <- matrices
  attributes(ms) <- NULL
  if (isTRUE(align) && length(ms)) ms <- align_elements(ms, labels, call)
  K <- length(ms)
  plan <- list(method = method, K = K, path = "routine", products = "dense", dense_elements = integer(),
               seconds = c(sparse = NA_real_, dense = NA_real_), dense_bytes = NA_real_)
  if (!any(vapply(ms, is_matrix_object, NA))) return(structure(plan, class = "zentam_plan"))
  ops <- as_bad_alloc_if_memory(operands(ms, labels, call))
  check_pairs(ops$dims)
  plan$path <- "Matrix"
  plan$n <- ops$n
  if (K < 2L) {
    plan$products <- "none"
    return(structure(plan, class = "zentam_plan"))
  }
  plan$products <- choose_products(ops, method, products, call)
  sparse <- stacking(ops, method)
  plan$dense_elements <- which(sparse$dense)
  feasible <- isTRUE(dense_feasible(ops, method))
  plan$seconds <- c(sparse = sparse$seconds, dense = if (feasible) dense_seconds(ops, method) else NA_real_)
  plan$dense_bytes <- dense_bytes(ops, method)
  structure(plan, class = "zentam_plan")
}

print.zentam_plan <- function(x, ...) {
  if (x$path == "routine") {
    cat(sprintf("relms_compute_cross_terms(): %d R matrices, method \"%s\": the routine (dense products)\n", x$K, x$method))
    return(invisible(x))
  }
  cat(sprintf("relms_compute_cross_terms(): %d elements of %.0f rows on the Matrix path, method \"%s\"\n", x$K, x$n, x$method))
  cat(sprintf("  products: %s%s\n", x$products,
              if (x$products == "sparse" && length(x$dense_elements)) {
                sprintf(" (element%s %s held dense)", if (length(x$dense_elements) > 1L) "s" else "", paste(x$dense_elements, collapse = ", "))
              } else ""))
  if (x$products != "none") {
    cat(sprintf("  estimated: sparse %s, dense %s (dense copies %s)\n", seconds_text(x$seconds[["sparse"]]),
                if (is.na(x$seconds[["dense"]])) "not possible" else seconds_text(x$seconds[["dense"]]), gb(x$dense_bytes)))
  }
  invisible(x)
}

seconds_text <- function(s) if (s < 1) sprintf("%.2g s", s) else sprintf("%.1f s", s)
