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
relms_compute_cross_terms(matrices, method = c("pairwise", "suffix"))
}
\arguments{
  \item{matrices}{a list of matrices. A list is used as it is, whatever its class
    (data frames included); any other object is first turned into one with
    \code{\link{as.list}} (an argument that is code, such as a call, a symbol, a
    promise, byte code or \code{...}, is quoted first and never evaluated). Each
    element must carry a two-element \code{dim} attribute and have double, integer,
    logical, complex or raw storage; all but double are converted to double as R
    converts them (complex values lose their imaginary parts, with R's usual
    warning). Only \code{dim} is read: names and dimnames play no part.
    \eqn{M_1} may be \eqn{n \times p}{n x p} and \eqn{M_2} \eqn{p \times n}{p x n}
    when there are two matrices; with three or more, every matrix must be
    \eqn{n \times n}{n x n}.}
  \item{method}{\code{"pairwise"} (the default) forms one product per pair and is
    reproducible to the last bit; \code{"suffix"} forms \eqn{K - 1} products and
    agrees with it to rounding. Partial names are matched.}
}
\details{
  \subsection{method = "pairwise"}{
    The \eqn{K(K-1)/2} products are formed by the BLAS that R uses, one per pair, in
    the order (1,2), (1,3), \dots, (1,K), (2,3), \dots, (K-1,K). Each pair's product
    \eqn{P} is added as \code{S[r, c] <- S[r, c] + (P[r, c] + P[c, r])}, starting from
    a zero matrix, so for a given BLAS the result is reproducible to the last bit. With
    one matrix the result is the \eqn{n \times n}{n x n} zero matrix.

    Every element is checked and converted, in list order, before the first product,
    and the shapes of all pairs are checked before it too, so a call with a misfit
    matrix fails at once, with the error that the first failing pair gives. The first
    element is looked at twice, so a conversion warning about it appears twice.
  }
  \subsection{method = "suffix"}{
    With \eqn{R_i = M_{i+1} + \dots + M_K}, \eqn{S = \sum_{i<K} (M_i R_i + (M_i
    R_i)^\top)}{S = sum over i < K of (Mi Ri + t(Mi Ri))}: \eqn{K - 1} products instead of
    \eqn{K(K-1)/2}, about \eqn{K/2} times less work (5 times at \eqn{K = 10}, 30 times
    at \eqn{K = 60}). Each term is computed by the \code{"pairwise"} routine on the
    two-element list \code{list(Mi, Ri)}, and the terms are summed in R.

    Its sums are rounded differently: \eqn{R_i} is a sum of matrices, so its products
    are not the products of the pairs, and no order of accumulation can give
    \code{"pairwise"}'s last bits. The difference is of the order of the machine
    epsilon relative to \code{max(abs(S))} (about \code{1e-15} on random inputs).
    The result is still exactly symmetric, NaNs included, and is a plain double
    matrix.

    The suffix sums are used only for a plain list (no attributes) of three or more
    matrices that are all \eqn{n \times n}{n x n}, with double, integer, logical or raw
    storage and no class. Every other argument (two matrices or fewer, data frames and
    other classed lists, complex or classed elements, non-lists, anything that fails
    a check) is handed to the routine unchanged, so it gives exactly what
    \code{"pairwise"} gives: the same result, errors and warnings. Memory that R cannot
    provide for the sums is reported as \code{"std::bad_alloc"}, like the routine's.

    Choose \code{"suffix"} for many matrices when results equal to rounding are good
    enough; it also returns to R between products, so a long call can be interrupted
    there. Keep \code{"pairwise"} when results must be reproducible to the bit, or for
    two or three matrices, where it saves little.
  }
}
\value{
  A double matrix of \eqn{n} rows and \eqn{n} columns whose only attribute is \code{dim}.
}
\section{Memory}{
  Double matrices are read in place; every other storage type is converted into a
  copy that lives for the call. Besides the inputs, a \code{"pairwise"} call holds
  the result and one \eqn{n \times n}{n x n} product buffer: with eight double
  matrices of 2000 x 2000 its peak is 2.0 such matrices (the result included). A
  \code{"suffix"} call also holds the current suffix sum and the term being added:
  4.0 matrices at its peak in the same case (a plain loop over \code{\%*\%} takes 9).
}
\section{Preparing the matrices}{
  \describe{
    \item{Matrix objects}{Objects of the \pkg{Matrix} package (sparse
      \code{dgCMatrix} or \code{dsCMatrix}, \code{Diagonal()}, \code{dgeMatrix}) are
      S4 objects, not R matrices: convert them with \code{as.matrix()} first. For a
      large sparse matrix this makes it dense, \eqn{8 n^2}{8 n^2} bytes (128 MB for
      \eqn{n = 4000}), and its products then cost what dense products cost.}
    \item{Data frames}{A data frame as an element is not a matrix: convert it with
      \code{data.matrix()} or \code{as.matrix()}. (A data frame as the whole argument
      is a list of its columns, which are plain vectors, and fails the same way.)}
    \item{Order of individuals}{Names and dimnames play no part, and the result
      carries none: rows and columns are matched by position. Matrices that come from
      different sources must be put in one order first, e.g. \code{M[ids, ids]} with
      one vector of ids.}
    \item{Which element an error is about}{Messages do not name the element. Every
      shape at once: \code{sapply(Ms, function(m) paste(dim(m), collapse = " x "))};
      the first element whose shape differs from the first one's:
      \code{which(!vapply(Ms, function(m) identical(dim(m), dim(Ms[[1]])), NA))[1]}.}
    \item{Interrupting}{A \code{"pairwise"} call runs in compiled code from start to
      end and cannot be interrupted while it runs; \code{"suffix"} returns to R after
      each of its \eqn{K - 1} products, where an interrupt takes effect.}
  }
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
    \item{\code{"std::bad_alloc"}}{memory for a matrix the call creates (the result,
      a product, a converted copy) cannot be obtained: \dQuote{std::bad_alloc}.}
    \item{\code{"zentam::empty_list"}}{the list is empty: \dQuote{the list of matrices is empty}.}
    \item{\code{"zentam::not_a_list"}}{an \code{as.list} method returned something that is
      not a list.}
    \item{\code{"std::length_error"}}{the list has more than 2,147,483,647 elements.}
  }
  Errors raised by R itself pass through unchanged: those of \code{as.list} for the
  argument and warnings turned into errors by \code{options(warn = 2)}. An unknown
  \code{method} is \code{\link{match.arg}}'s error, naming the allowed ones.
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

## many matrices: K - 1 products, equal to rounding
Ms <- replicate(12, matrix(rnorm(400), 20), simplify = FALSE)
S1 <- relms_compute_cross_terms(Ms)
S2 <- relms_compute_cross_terms(Ms, method = "suffix")
max(abs(S1 - S2)) / max(abs(S1))        # of the order of 1e-15
identical(S2, t(S2))

## matrices from different sources: put the individuals in one order first
K1 <- matrix(c(1, 0.5, 0.5, 1), 2, dimnames = list(c("a", "b"), c("a", "b")))
K2 <- matrix(c(1, 0.2, 0.2, 2), 2, dimnames = list(c("b", "a"), c("b", "a")))
ids <- c("a", "b")
relms_compute_cross_terms(list(K1[ids, ids], K2[ids, ids]))

## Matrix objects must be converted
if (requireNamespace("Matrix", quietly = TRUE)) {
  D <- Matrix::Diagonal(2)
  relms_compute_cross_terms(list(as.matrix(D), A))
}

## a data frame element must be converted
df <- data.frame(x = c(1, 0), y = c(0, 1))
relms_compute_cross_terms(list(data.matrix(df), diag(2)))

## which element has the wrong shape?
Ms <- list(diag(3), diag(3), diag(2), diag(3))
sapply(Ms, function(m) paste(dim(m), collapse = " x "))
which(!vapply(Ms, function(m) identical(dim(m), dim(Ms[[1]])), NA))[1]

## errors carry classes
tryCatch(relms_compute_cross_terms(list(1:3)),
         "Rcpp::not_a_matrix" = function(e) conditionMessage(e))
}
\keyword{array}
\keyword{algebra}
