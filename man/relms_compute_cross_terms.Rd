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
relms_compute_cross_terms(matrices, method = c("pairwise", "suffix"), ...,
                          products = c("auto", "sparse", "dense"), align = FALSE)
}
\arguments{
  \item{matrices}{a list of matrices: R matrices, objects of the \pkg{Matrix} package
    (see \sQuote{Matrix objects}), or both. A list is used as it is, whatever its
    class, names or other attributes (data frames included): its elements are read by
    position, without dispatch. Any other object is first turned into one with
    \code{\link{as.list}} (an argument that is code, such as a call, a symbol, a
    promise, byte code or \code{...}, is quoted first and never evaluated), except a
    plain vector or matrix and a \pkg{Matrix} object, which end the call at once with
    \dQuote{Not a matrix.}: the matrices go in a list, \code{list(A)}. Each R matrix
    must carry a two-element \code{dim} attribute and have double, integer, logical,
    complex or raw storage; all but double are converted to double as R converts them
    (complex values lose their imaginary parts, with R's usual warning). Only
    \code{dim} is read: rows and columns are matched by position (see
    \sQuote{Individuals' names}). \eqn{M_1} may be \eqn{n \times p}{n x p} and
    \eqn{M_2} \eqn{p \times n}{p x n} when there are two matrices; with three or more,
    every matrix must be \eqn{n \times n}{n x n}.}
  \item{method}{\code{"pairwise"} (the default) forms one product per pair and is
    reproducible to the last bit (on the Matrix path's sparse way: the same bits on
    every run, equal to the routine's to rounding); \code{"suffix"} forms \eqn{K - 1}
    products and agrees with it to rounding. Partial names are matched. Rule of thumb:
    \code{"pairwise"} where the routine's own bits matter or for two or three matrices,
    \code{"suffix"} for four or more (its time grows with \eqn{K}, not \eqn{K^2}).}
  \item{...}{not used. Matrices passed one by one, \code{relms_compute_cross_terms(A, D)},
    end in an error of class \code{"zentam::invalid_argument"} that shows the call with
    \code{list(A, D)}.}
  \item{products}{on the Matrix path, how the products are formed: \code{"auto"} (the
    default) decides from the input alone, \code{"sparse"} and \code{"dense"} pin the way
    (see \sQuote{Matrix objects}). Ignored for lists of R matrices, whose products are
    always dense. Must be named in full. Rule of thumb: leave it at \code{"auto"};
    \code{"dense"} where the routine's own bits matter and \eqn{8 n^2}{8 n^2} bytes per
    copy fit, \code{"sparse"} for pedigree matrices of any size.
    \code{relms_cross_terms_plan()} shows the way a call would take
    (\code{\link{relms_cross_terms_plan}}).}
  \item{align}{\code{FALSE} (the default): rows and columns are matched by position.
    \code{TRUE}: every element, which must be \eqn{n \times n}{n x n} with row and column
    names, is first put in the order of the first element's row names (rows and columns,
    on both paths); an element whose names are not those ids in another order ends the
    call with an error of class \code{"zentam::ids_differ"} naming the element. A list
    of R matrices still gives a matrix whose only attribute is \code{dim}; a Matrix
    result carries the ids as dimnames. Must be named in full.}
}
\details{
  \subsection{In brief}{
    Pass the matrices in one list. R matrices are multiplied by R's BLAS, pair by
    pair (\code{"pairwise"}, reproducible to the bit) or over suffix sums
    (\code{"suffix"}, \eqn{K - 1} products, equal to rounding); the result is a plain
    symmetric matrix. \pkg{Matrix} objects (pedigree matrices as \code{dsCMatrix}, a
    genomic G as a dense matrix) keep their sparsity: the call forms each product
    sparse or dense as it costs least, decided from the input alone
    (\code{\link{relms_cross_terms_plan}} shows the way and its estimated time and
    memory), and returns a symmetric \pkg{Matrix} object. Every failure is an error
    whose first class names it (see \sQuote{Errors}); \code{align = TRUE} first puts
    the elements in one order of individuals. The subsections below are the
    reference.
  }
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

    For a list of R matrices the suffix sums are used whenever the list holds three or
    more matrices, all \eqn{n \times n}{n x n} with \eqn{n \le 65535}, of double,
    integer, logical or raw storage: whatever the list's names, class or other
    attributes, and whatever the elements' classes, S3 or S4 (their values are used
    without dispatch), so a named list gives the same result as the same list unnamed, bit for
    bit. The list is handed to the \code{"pairwise"} routine instead, and then gives
    exactly what \code{"pairwise"} gives (the same result, errors and warnings), when
    it holds two matrices or fewer, when an element is complex (whose conversion
    warns), not a matrix of those storage types, or of another shape
    than the first element's \eqn{n \times n}{n x n}, and when the argument is not a
    list. Memory that R cannot provide for the sums is reported as
    \code{"std::bad_alloc"}, like the routine's. Lists with \pkg{Matrix} objects
    have their own suffix sums (see \sQuote{Matrix objects}).

    Choose \code{"suffix"} for many matrices when results equal to rounding are good
    enough; it also returns to R between products, so a long call can be interrupted
    there. Keep \code{"pairwise"} when results must be reproducible to the bit, or for
    two or three matrices, where it saves little.
  }
  \subsection{Matrix objects}{
    A list in which any element is an object of the \pkg{Matrix} package (sparse or
    dense; general, symmetric, triangular or diagonal, as \code{Diagonal()} makes;
    double, logical or pattern; R matrices may be mixed in) is computed on the Matrix
    path, in R on top of the routine and \pkg{Matrix}. Every element is checked in list
    order, with the errors the routine gives (an element that is neither an R matrix
    nor a \pkg{Matrix} object is \dQuote{Not a matrix.}; a \pkg{Matrix} object that
    cannot be read as double is \code{"Rcpp::not_compatible"}), and the shapes of all
    pairs are checked before the first product, with the routine's messages. There is
    no limit of 65,535 rows: the products stay sparse past it.

    The products are formed in one of two ways:
    \describe{
      \item{sparse}{sparse products (\pkg{Matrix}, CHOLMOD). Where no entry of any
        element joins two blocks of individuals (unrelated families), \eqn{S} is formed
        a chunk of whole families at a time (families stored apart are found as the
        connected components of the elements' pattern). \code{"pairwise"} stacks the
        products of all pairs into one sparse product whose result \eqn{H} adds them in
        pair order; \code{"suffix"} forms its \eqn{K - 1} products \eqn{M_i R_i} over
        the suffix sums \eqn{R_i = M_{i+1} + \dots + M_K}{R_i = M_(i+1) + ... + M_K},
        taking symmetric elements fullest first (ties in the list's order; a dense
        element is compared with its transpose, to the bit, where it would move), so
        that the sparsest and their sums come last: \eqn{S} of symmetric elements does
        not depend on their order, a pedigree's A, D, A*A, A*D take the time of A,
        A*A, D, A*D, and a genomic G given last that of G given first (the plan's
        \code{order}).
        \eqn{S = H + H^\top}{S = H + t(H)} is formed once. Elements stored dense and
        at least half filled (a genomic matrix G) are held dense; a sparse element is
        held dense only where that makes the products it enters cheaper (two
        pedigree matrices a few per cent filled multiply sparse; much more filled
        ones may multiply dense), and each product takes the kernel its operands
        call for: sparse by sparse, sparse by dense (cost \eqn{n} times the
        nonzeros), dense by dense (the BLAS). The
        result equals the routine's to rounding (about \code{1e-16} relative to
        \code{max(abs(S))}; values near overflow may differ, as any other order of
        the same sums would), is exactly symmetric, stores no zeros, and is the same
        to the bit for the same input in every session. There is no limit of 65,535
        rows.}
      \item{dense}{the routine on dense copies (\code{as.matrix()}): \code{"pairwise"}
        gives the routine's own result to the bit, \code{"suffix"} what it gives for the
        same R matrices. Needs \eqn{n \le 65535}{n <= 65535} and \eqn{8 n^2} bytes per
        copy; \code{"suffix"} makes its copies as its steps need them, two at a time.}
    }
    With \code{products = "auto"} the way is decided from the input alone: \eqn{n},
    \eqn{K}, the method, the number of nonzeros in every row and column of every element
    and whether any element stores \code{NA}, \code{NaN} or \code{Inf}, with fixed
    constants and fixed facts of the machine (its total memory and cores, and which
    BLAS R is linked to: an optimised one such as OpenBLAS or MKL, or the reference
    BLAS). Nothing is timed and nothing depends on the load or on memory that happens
    to be free, so one input always takes one way and gives the same bits. The estimated
    costs come from the exact numbers of multiplies of every product and the entries
    each step writes: sparse products pay at low density, such as the block-diagonal
    relationship matrices of family studies (also with a dense genomic matrix among
    them), dense ones once the products fill in. Dense copies are considered only
    where \eqn{n \le 65535}{n <= 65535} and they need at most half of the machine's
    memory.

    \code{NA}, \code{NaN} and \code{Inf}: sparse products skip the zeros that dense
    ones multiply (\eqn{0 \times \infty}{0 * Inf} is \code{NaN}), so an element that
    stores any of them is computed on dense copies, whose values are then the routine's
    (\code{NA} and \code{NaN} where it has them, signs of \code{Inf} included). Where
    dense copies cannot be had (\eqn{n > 65535}{n > 65535}, or more memory than half of
    the machine's), or with \code{products = "sparse"}, the call fails with an error of
    class \code{"zentam::non_finite"} that names the element, never with a different
    \eqn{S}.

    Before any product: every \pkg{Matrix} element must be a valid object
    (\code{validObject()}; otherwise \code{"zentam::invalid_element"}, naming the element);
    a sparse product that would hold more entries than \pkg{Matrix} can index
    (2,147,483,647) fails with the routine's \dQuote{too large} \code{"std::logic_error"},
    known from the exact numbers of multiplies (a product whose multiplies exceed that
    limit but whose entries may not is formed in column panels, and fails only if its
    entries do); and a sparse way whose operands and result surely exceed the memory
    that can be had now fails with \code{"std::bad_alloc"}. A way that cannot get its
    memory during the call fails with \code{"std::bad_alloc"} too; it never switches
    ways. Only memory that cannot be had becomes \code{"std::bad_alloc"} (R's
    \dQuote{cannot allocate vector} and \dQuote{vector memory exhausted}, CHOLMOD's
    \dQuote{out of memory}, also while an R matrix is converted); an interrupt, a time
    limit (\code{setTimeLimit()}) or any other R error passes through unchanged.

    A result that cannot be had, even sparse, is \code{"std::bad_alloc"}. One element
    gives the zero matrix of its rows, as a \code{dsCMatrix}.
  }
}
\value{
  For a list of R matrices, a double matrix of \eqn{n} rows and \eqn{n} columns whose
  only attribute is \code{dim}. On the Matrix path, a symmetric \pkg{Matrix} object
  (\code{uplo = "U"}): a \code{dsCMatrix} when more than half of the entries of
  \eqn{S} are zero (as \code{Matrix::Matrix()} decides), a \code{dsyMatrix} otherwise
  (and for \eqn{n^2 < 2^{31}}{n^2 < 2^31}); its dimnames are the individuals' names where
  all elements that carry names agree, none otherwise (a user who wants ids on
  \eqn{S} passes \pkg{Matrix} objects). \eqn{S} need not be positive definite, even
  when every \eqn{M_i} is: it often has negative eigenvalues (so \code{chol(S)}
  fails; see the vignette for two positive definite matrices whose \eqn{S} is
  indefinite).
}
\section{Individuals' names}{
  Rows and columns are matched by position, never by name. When two elements both
  carry row names (or both column names) and these differ, the call warns before its
  first product, with a warning of class \code{"zentam::names_differ"} that names the
  two elements (by position, and by their names in the list) and, where they hold
  the same individuals in another order, says so and how to put them in one order
  (\code{M[ids, ids]}). With \eqn{n \times p}{n x p} and \eqn{p \times n}{p x n}
  matrices the rows of the first are compared with the columns of the second. The
  result, errors and other warnings are those of the same call without names; a call
  that fails on its elements does not warn. The check compares the names once per
  call: some microseconds for thousands of individuals (see the README).
}
\section{Memory}{
  Double matrices are read in place; every other storage type is converted into a
  copy that lives for the call. Besides the inputs, a \code{"pairwise"} call holds
  the result and one \eqn{n \times n}{n x n} product buffer: with eight double
  matrices of 2000 x 2000 its peak is 2.0 such matrices (the result included). A
  \code{"suffix"} call also holds the current suffix sum and the term being added:
  4.0 matrices at its peak in the same case (a plain loop over \code{\%*\%} takes 9).
  A call that fails on its shapes asks for its memory but touches none of it. The
  Matrix path with sparse products holds no \eqn{n \times n}{n x n} dense matrix:
  four relationship matrices of 1,000,000 individuals in families took about 1.6 GB
  beyond the inputs, less than a loop over \pkg{Matrix} products (see the README).
}
\section{Preparing the matrices}{
  \describe{
    \item{Matrix objects}{Sparse or dense \pkg{Matrix} objects can be passed as they
      are (see \sQuote{Matrix objects}); converting large sparse ones with
      \code{as.matrix()} costs \eqn{8 n^2}{8 n^2} bytes each (128 MB for
      \eqn{n = 4000}) and dense products.}
    \item{A matrix without list()}{\code{relms_compute_cross_terms(A)} fails with
      \dQuote{Not a matrix.}: the matrices go in one list, even a single one,
      \code{list(A)}.}
    \item{Data frames}{A data frame as an element is not a matrix: convert it with
      \code{data.matrix()} or \code{as.matrix()}. (A data frame as the whole argument
      is a list of its columns, which are plain vectors, and fails the same way.)}
    \item{Matrices read from files}{A relationship matrix written with its ids in the
      first column comes back \eqn{n \times (n + 1)}{n x (n + 1)} from \code{read.csv()}
      (\dQuote{matrix multiplication: incompatible matrix dimensions: 926x927 and
      926x926}): read it with the ids as row names, \code{as.matrix(read.csv(file,
      row.names = 1, check.names = FALSE))}.}
    \item{Order of individuals}{Rows and columns are matched by position. Matrices
      from different sources must be put in one order first, e.g. \code{M[ids, ids]}
      with one vector of ids; the call warns where their names show otherwise (see
      \sQuote{Individuals' names}).}
    \item{Which element an error is about}{Messages do not name the element. Every
      shape at once: \code{sapply(Ms, function(m) paste(dim(m), collapse = " x "))};
      the first element whose shape differs from the first one's:
      \code{which(!vapply(Ms, function(m) identical(dim(m), dim(Ms[[1]])), NA))[1]}.}
    \item{Interrupting}{A \code{"pairwise"} call on R matrices runs in compiled code from
      start to end and cannot be interrupted while it runs; nor can the Matrix path's
      dense way with \code{"pairwise"}, which hands the routine all pairs at once (one
      call per pair would cost a fresh \eqn{n \times n}{n x n} result each, 25-35\%
      more time). \code{"suffix"} returns to R between products, on both paths, where
      an interrupt takes effect. The sparse way runs each of its compiled steps
      (stacking, the one product, the symmetric result) to its end: seconds at a million
      individuals.}
  }
}
\section{Errors}{
  Failures are R errors whose first class names what went wrong, followed by
  \code{"C++Error"}, \code{"error"} and \code{"condition"}; catch them with
  \code{tryCatch(..., "Rcpp::not_a_matrix" = function(e) ...)} and the like.
  \describe{
    \item{\code{"Rcpp::not_a_matrix"}}{an element has no two-element \code{dim} (a
      plain vector, a 1-d or 3-d array, \code{NULL}, a data frame, or any object that
      is neither an R matrix nor a \pkg{Matrix} object); or the argument is a matrix,
      a vector or a \pkg{Matrix} object instead of a list of them: \dQuote{Not a
      matrix.}}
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
    \item{\code{"std::logic_error"} (Matrix path)}{a sparse product or sum that would
      hold more than 2,147,483,647 entries, the index limit of \pkg{Matrix}: the
      \dQuote{too large} message above.}
    \item{\code{"zentam::empty_list"}}{the list is empty: \dQuote{the list of matrices is empty}.}
    \item{\code{"zentam::not_a_list"}}{an \code{as.list} method returned something that is
      not a list.}
    \item{\code{"std::length_error"}}{the list has more than 2,147,483,647 elements.}
  }
  These come from R code, not the routine, and carry the call:
  \describe{
    \item{\code{"zentam::non_finite"}}{on the Matrix path, an element stores \code{NA},
      \code{NaN} or \code{Inf} and dense copies cannot be had or were not allowed
      (\code{products = "sparse"}); the message names the element, e.g.
      \dQuote{element 2 (D) stores NA, NaN or Inf values: sparse products would drop
      them (0 * Inf is NaN, not 0): use products = "auto" or "dense"}.}
    \item{\code{"zentam::dense_infeasible"}}{\code{products = "dense"} where dense copies
      need more than half of the machine's memory: refused before any copy is made, e.g.
      \dQuote{products = "dense" cannot be had: dense copies need 140.0 GB, over half of
      this machine's 25.3 GB of memory: use products = "auto" or "sparse"} (past
      \eqn{n = 65535}{n = 65535} it is the routine's \dQuote{too large}
      \code{"std::logic_error"}).}
    \item{\code{"zentam::ids_differ"}}{with \code{align = TRUE}, an element without row
      or column names, or whose names are not the first element's row names in
      another order.}
    \item{\code{"zentam::invalid_element"}}{a \pkg{Matrix} element is not a valid object,
      e.g. \dQuote{element 2 (K) is not a valid dgCMatrix object: ...} with
      \code{validObject()}'s reason.}
    \item{\code{"zentam::invalid_argument"}}{matrices passed one by one (the second
      lands in \code{method}), an unknown named argument, or a \code{method} that is not
      a character string.}
  }
  Errors raised by R itself pass through unchanged: those of \code{as.list} for the
  argument, warnings turned into errors by \code{options(warn = 2)}, time limits and
  interrupts. An unknown \code{method} or \code{products} string is
  \code{\link{match.arg}}'s error, naming the allowed ones.
}
\section{Warnings}{
  An empty list first warns \dQuote{subscript out of bounds (index 0 >= vector size 0)},
  then fails with \code{"zentam::empty_list"}. R's own conversion warnings (such as
  \dQuote{imaginary parts discarded in coercion}) are passed on as R gives them (on
  the Matrix path once for each complex element; the routine converts the first element
  twice). Names that disagree warn with \code{"zentam::names_differ"} (see
  \sQuote{Individuals' names}).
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
S <- relms_compute_cross_terms(list(K1, K2))   # warns: same individuals, another order
ids <- c("a", "b")
relms_compute_cross_terms(list(K1[ids, ids], K2[ids, ids]))

## Matrix objects, as kinship matrices are kept: a symmetric Matrix result
A <- Matrix::bdiag(matrix(c(1, 0.5, 0.5, 1), 2), matrix(c(1, 0.25, 0.25, 1), 2))
relms_compute_cross_terms(list(A, Matrix::Diagonal(4), A * A))
S <- relms_compute_cross_terms(list(Matrix::Diagonal(1e5), Matrix::Diagonal(1e5)))
class(S); dim(S)                        # past n = 65,535, sparse
## pin the way: the routine's bits on dense copies
S <- relms_compute_cross_terms(list(A, Matrix::Diagonal(4), A * A), products = "dense")
## NA, NaN and Inf are computed on dense copies, as the routine does
relms_compute_cross_terms(list(Matrix::Diagonal(3), Matrix::Diagonal(3, c(1, Inf, 1))))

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
## individuals lined up by their ids (opt-in)
relms_compute_cross_terms(list(K1, K2), align = TRUE)
## the way a call takes, without computing it
relms_cross_terms_plan(list(A, Matrix::Diagonal(4), A * A))
}
\seealso{
  \code{\link{relms_cross_terms_plan}}; the classes of \pkg{Matrix}
  (\code{\link[Matrix]{dsCMatrix-class}}, \code{\link[Matrix]{dsyMatrix-class}}); the
  vignette \code{vignette("family-study", package = "zentam")}.
}
\keyword{array}
\keyword{algebra}
