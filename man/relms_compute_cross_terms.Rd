\name{relms_compute_cross_terms}
\alias{relms_compute_cross_terms}
\title{Symmetrised Cross-Term Sum of a List of Matrices}
\description{
  For a list of matrices \eqn{M_1, \dots, M_K} computes the \eqn{n \times n}{n x n} matrix
  \deqn{S = \sum_{i < j} \left( M_i M_j + (M_i M_j)^\top \right)}{S = sum over i < j of (Mi Mj + t(Mi Mj))}
  where \eqn{n} is the number of rows of \eqn{M_1}. For symmetric matrices of one size
  this is \eqn{(\sum_i M_i)^2 - \sum_i M_i^2}{(sum Mi)^2 - sum Mi^2}, the mixed terms of the
  square of the sum.
}
\usage{
relms_compute_cross_terms(matrices)
}
\arguments{
  \item{matrices}{a list of matrices. A list is used as it is, whatever its class
    (data frames included); any other object is first turned into one with
    \code{\link{as.list}}. Each element must carry a two-element \code{dim}
    attribute and have double, integer, logical, complex or raw storage; all but
    double are converted to double (complex values lose their imaginary parts, with
    R's usual warning). Only \code{dim} is read: names and dimnames play no part.
    \eqn{M_1} may be \eqn{n \times p}{n x p} and \eqn{M_2} \eqn{p \times n}{p x n}
    when there are two matrices; with three or more, every matrix must be
    \eqn{n \times n}{n x n}.}
}
\details{
  The \eqn{K(K-1)/2} products are formed by the BLAS that R uses, one per pair, in the
  order (1,2), (1,3), \dots, (1,K), (2,3), \dots, (K-1,K). Each pair's product \eqn{P} is
  added as \code{S[r, c] <- S[r, c] + (P[r, c] + P[c, r])}, starting from a zero
  matrix, so the result is exactly symmetric and, for a given BLAS, reproducible to
  the last bit. With one matrix the result is the \eqn{n \times n}{n x n} zero matrix.

  Every element is checked and converted, in list order, before the first product;
  the first element is converted twice, so a conversion warning about it appears twice.
}
\value{
  A double matrix of \eqn{n} rows and \eqn{n} columns whose only attribute is \code{dim}.
}
\section{Errors}{
  Failures are R errors whose first class names what went wrong, followed by
  \code{"C++Error"}, \code{"error"} and \code{"condition"}; catch them with
  \code{tryCatch(..., "Rcpp::not_a_matrix" = function(e) ...)} and the like.
  \describe{
    \item{\code{"Rcpp::not_a_matrix"}}{an element has no two-element \code{dim}
      (a plain vector, a 1-d or 3-d array, \code{NULL}): \dQuote{Not a matrix.}}
    \item{\code{"Rcpp::not_compatible"}}{an element's storage is not accepted, e.g. a
      character matrix: \dQuote{Not compatible with requested type: [type=character; target=double].}}
    \item{\code{"std::logic_error"}}{a matrix of more than 4,294,967,295 elements,
      including the \eqn{n \times n}{n x n} result for \eqn{n > 65535}
      (\dQuote{Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD});
      a pair whose product is undefined
      (\dQuote{matrix multiplication: incompatible matrix dimensions: 2x3 and 2x3});
      or a product that is not square
      (\dQuote{addition: incompatible matrix dimensions: 2x4 and 4x2}).}
    \item{\code{"std::bad_alloc"}}{memory for a product cannot be obtained.}
    \item{\code{"zentam::empty_list"}}{the list is empty: \dQuote{the list of matrices is empty}.}
    \item{\code{"zentam::not_a_list"}}{an \code{as.list} method returned something that is
      not a list.}
    \item{\code{"std::length_error"}}{the list has more than 2,147,483,647 elements.}
  }
  Errors raised by R itself pass through unchanged: those of \code{as.list} for the
  argument, R's failure to allocate the result or to convert an element, and warnings
  turned into errors by \code{options(warn = 2)}.
}
\section{Warnings}{
  An empty list first warns \dQuote{subscript out of bounds (index 0 >= vector size 0)},
  then fails with \code{"zentam::empty_list"}. R's own conversion warnings (such as
  \dQuote{imaginary parts discarded in coercion}) are passed on as R gives them.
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

## errors carry classes
tryCatch(relms_compute_cross_terms(list(1:3)),
         "Rcpp::not_a_matrix" = function(e) conditionMessage(e))
}
\keyword{array}
\keyword{algebra}
