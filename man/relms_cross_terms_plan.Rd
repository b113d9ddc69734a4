\name{relms_cross_terms_plan}
\alias{relms_cross_terms_plan}
\alias{print.zentam_plan}
\title{The Way a Cross-Term Call Would Take}
\description{
  Shows, without computing S, how \code{\link{relms_compute_cross_terms}} would
  form the products for the same arguments: dense products in compiled code for R
  matrices, or sparse or dense products for \pkg{Matrix} objects, which elements the
  sparse way holds dense, and each way's estimated seconds and memory.
}
\usage{
relms_cross_terms_plan(matrices, method = c("pairwise", "suffix"), ...,
                       products = c("auto", "sparse", "dense"), align = FALSE)
\method{print}{zentam_plan}(x, ...)
}
\arguments{
  \item{matrices, method, products, align}{as for \code{\link{relms_compute_cross_terms}},
    read and checked as it reads them (with its errors: no partial matching of
    \code{products}).}
  \item{x}{a plan.}
  \item{...}{for the plan, nothing: as in the call, anything here is an error of
    class \code{"zentam::invalid_argument"}; for \code{print()}, not used.}
}
\details{
  The plan is the call's own: the call runs the same checks and the same plan before
  its first product, so its errors are the call's (a pinned way that cannot be had
  fails here as it fails there) and its way is the one the call takes. The
  estimates are the package's cost model (fixed constants and the machine's cores,
  memory and BLAS), not measurements: on the hosts it was fitted to they came within
  two times the measured seconds (\code{vignette("design", package = "zentam")}).
}
\value{
  A list of class \code{"zentam_plan"}: \code{path} (\code{"routine"} or
  \code{"Matrix"}), \code{products} (\code{"dense"}, \code{"sparse"} or \code{"none"}
  for one element), \code{method}, \code{K}, \code{n}, \code{dense_elements} (the
  positions the sparse way holds dense), \code{seconds} (estimates of the sparse and
  dense ways; \code{NA} where dense copies cannot be had), \code{bytes} (estimates
  of the memory each way needs: for the sparse way its stacks, H and
  S, or the dense matrices it holds; for the dense way its copies and
  results), \code{dense_bytes} (the dense way's, as in \code{bytes}) and
  \code{order} (the order in which the products take the elements: the list's,
  except for \code{"suffix"} on symmetric elements, which the sparse way takes
  fullest first, a dense G before the sparse ones, so that the suffix sums of the
  sparsest come last; S of symmetric elements does not depend on their
  order) and \code{chunks} (for the sparse way, where the chunks of whole
  families end and the order of the individuals that makes families contiguous).
}
\seealso{\code{\link{relms_compute_cross_terms}}; \code{vignette("design", package = "zentam")}}
\examples{
A <- Matrix::bdiag(matrix(c(1, 0.5, 0.5, 1), 2), matrix(c(1, 0.25, 0.25, 1), 2))
relms_cross_terms_plan(list(A, Matrix::Diagonal(4), A * A))
plan <- relms_cross_terms_plan(list(Matrix::Diagonal(1e5), Matrix::Diagonal(1e5)))
plan$products
}
\keyword{array}
