\name{relms_compute_cross_terms}
\alias{relms_compute_cross_terms}
\title{Symmetrised Cross-Term Sum of a List of Matrices}
\description{
  For a list of matrices M1, \dots, MK computes the n x n matrix
  \preformatted{S = sum over pairs i < j of (Mi Mj + t(Mi Mj))}
  where n is the number of rows of M1. For symmetric matrices of one size this is
  \code{(M1 + ... + MK)^2 - (M1^2 + ... + MK^2)}, the mixed terms of the square of the
  sum.
}
\usage{
relms_compute_cross_terms(matrices, method = c("pairwise", "suffix"), ...,
                          products = c("auto", "sparse", "dense"), align = FALSE)
}
\arguments{
  \item{matrices}{a list of R matrices (double, integer, logical, complex or raw),
    \pkg{Matrix} objects, or both, read by position. Two elements may be
    n x p and p x n; with three or more, all must
    be n x n.}
  \item{method}{\code{"pairwise"}: one product per pair, reproducible to the last
    bit. \code{"suffix"}: K - 1 products over suffix sums, equal to rounding;
    the faster for four or more matrices.}
  \item{...}{not used: matrices passed one by one are an error that shows the call
    with \code{list()}.}
  \item{products}{for \pkg{Matrix} objects: \code{"auto"} decides from the input,
    \code{"sparse"} and \code{"dense"} pin the way. Ignored for R matrices.}
  \item{align}{\code{TRUE} first puts every element in the order of the first
    element's row names; \code{FALSE} matches rows and columns by position.}
}
\details{
  \subsection{In brief}{
    \itemize{
      \item R matrices are multiplied by R's BLAS in compiled code, pair by pair in
        the order (1,2), (1,3), \dots, (K-1,K), each product added as
        \code{S + (P + t(P))}: for a given BLAS the same bits on every run, and
        S exactly symmetric. Double matrices are read without copies.
      \item \pkg{Matrix} objects (pedigree matrices as \code{dsCMatrix}, a genomic
        G as a dense matrix) keep their sparsity: each call forms its products
        sparse or dense as its cost model says they cost least, from the input
        alone, so one input takes one way and gives the same bits in every
        session. \code{\link{relms_cross_terms_plan}} shows the way and its
        estimates. There is no limit of 65,535 rows on the sparse way.
      \item Every element and the shapes of all pairs are checked before the first
        product, so a misfit matrix fails at once.
      \item \code{NA}, \code{NaN} and \code{Inf} are computed on dense copies, as
        R's own products would: sparse products would drop them.
      \item Rows and columns are matched by position; elements whose row or column
        names disagree warn (\code{"zentam::names_differ"}) before the products.
    }
    How each way works, the plan's fields and the cost model are in
    \code{vignette("design", package = "zentam")}.
  }
}
\value{
  For R matrices, a double matrix of n rows and n columns whose only
  attribute is \code{dim}. For a list with \pkg{Matrix} objects, a symmetric
  \pkg{Matrix} object: a \code{dsCMatrix} when more than half of S is zero, a
  \code{dsyMatrix} otherwise, with the individuals' names where all named elements
  agree. One element gives the zero matrix of its rows. S need not be positive
  definite even when every Mi is.
}
\section{Errors}{
  Every failure is an R error whose first class names it; catch it with
  \code{tryCatch(..., "Rcpp::not_a_matrix" = function(e) ...)}. Those of the compiled
  code are followed by \code{"C++Error"}, \code{"error"}, \code{"condition"}; the
  package's own carry the call.
  \tabular{ll}{
    \strong{class} \tab \strong{when} \cr
    \code{"Rcpp::not_a_matrix"} \tab an element without a two-element \code{dim}, or a matrix passed without \code{list()}: \dQuote{Not a matrix.} \cr
    \code{"Rcpp::not_compatible"} \tab an element's storage is not accepted, e.g. character \cr
    \code{"std::logic_error"} \tab a product undefined or not square (\dQuote{matrix multiplication: incompatible matrix dimensions: 2x3 and 2x3}); a matrix over 4,294,967,295 entries (dense n > 65535); a sparse product over 2^31 - 1 entries \cr
    \code{"std::bad_alloc"} \tab memory for the result, a product or a copy cannot be had \cr
    \code{"zentam::empty_list"} \tab the list is empty (after the warning \dQuote{subscript out of bounds (index 0 >= vector size 0)}) \cr
    \code{"zentam::not_a_list"} \tab an \code{as.list()} method gave something that is not a list \cr
    \code{"std::length_error"} \tab a list of more than 2,147,483,647 elements \cr
    \code{"zentam::non_finite"} \tab an element stores \code{NA}, \code{NaN} or \code{Inf} where dense copies cannot be had or were not allowed \cr
    \code{"zentam::dense_infeasible"} \tab \code{products = "dense"} where the copies need over half of the machine's memory \cr
    \code{"zentam::invalid_element"} \tab a \pkg{Matrix} element fails \code{validObject()} \cr
    \code{"zentam::ids_differ"} \tab with \code{align = TRUE}, an element whose names are not the first one's row names in some order \cr
    \code{"zentam::invalid_argument"} \tab matrices passed one by one, an unknown argument, a \code{method} that is not a string
  }
  R's own errors pass unchanged: those of \code{as.list()}, of \code{match.arg()} for an
  unknown \code{method} or \code{products}, warnings turned into errors, time limits and
  interrupts.
}
\examples{
A <- matrix(c(1, 2, 3, 4), 2)
B <- diag(2)
relms_compute_cross_terms(list(A, B))   # A \%*\% B + t(A \%*\% B)

## three symmetric matrices: the mixed terms of the square of their sum
set.seed(1)
Ms <- replicate(3, crossprod(matrix(rnorm(9), 3)), simplify = FALSE)
S <- relms_compute_cross_terms(Ms)
all.equal(S, Reduce(`+`, Ms) \%*\% Reduce(`+`, Ms) - Reduce(`+`, lapply(Ms, function(M) M \%*\% M)))

## many matrices: K - 1 products, equal to rounding
Ms <- replicate(12, matrix(rnorm(400), 20), simplify = FALSE)
S1 <- relms_compute_cross_terms(Ms)
S2 <- relms_compute_cross_terms(Ms, method = "suffix")
max(abs(S1 - S2)) / max(abs(S1))        # of the order of 1e-15

## Matrix objects, as kinship matrices are kept: a symmetric Matrix result
A <- Matrix::bdiag(matrix(c(1, 0.5, 0.5, 1), 2), matrix(c(1, 0.25, 0.25, 1), 2))
relms_compute_cross_terms(list(A, Matrix::Diagonal(4), A * A))
S <- relms_compute_cross_terms(list(Matrix::Diagonal(1e5), Matrix::Diagonal(1e5)))
class(S); dim(S)                        # past n = 65,535, sparse

## individuals from different sources: put them in one order, or align by ids
K1 <- matrix(c(1, 0.5, 0.5, 1), 2, dimnames = list(c("a", "b"), c("a", "b")))
K2 <- matrix(c(1, 0.2, 0.2, 2), 2, dimnames = list(c("b", "a"), c("b", "a")))
relms_compute_cross_terms(list(K1, K2), align = TRUE)

## errors carry classes
tryCatch(relms_compute_cross_terms(list(1:3)),
         "Rcpp::not_a_matrix" = function(e) conditionMessage(e))
}
\seealso{
  \code{\link{relms_cross_terms_plan}}; \code{vignette("design", package = "zentam")} for
  how S is computed; \code{vignette("family-study", package = "zentam")} from a pedigree
  to S.
}
\keyword{array}
\keyword{algebra}
