# Elements of every kind of Matrix object, made with the coercions to virtual
# classes that all Matrix releases keep, from one set of values.
matrix_kinds <- function(x) {
  s <- x + t(x)
  list(
    "dgCMatrix" = as(x, "CsparseMatrix"),
    "dsCMatrix" = as(as(s, "CsparseMatrix"), "symmetricMatrix"),
    "dtCMatrix" = as(as(Matrix::triu(x), "CsparseMatrix"), "triangularMatrix"),
    "dgTMatrix" = as(as(x, "CsparseMatrix"), "TsparseMatrix"),
    "dgRMatrix" = as(as(x, "CsparseMatrix"), "RsparseMatrix"),
    "ddiMatrix" = Matrix::Diagonal(nrow(x), seq_len(nrow(x))),
    "dgeMatrix" = Matrix::Matrix(x, sparse = FALSE),
    "dsyMatrix" = Matrix::forceSymmetric(Matrix::Matrix(s, sparse = FALSE)),
    "dtrMatrix" = Matrix::triu(Matrix::Matrix(x, sparse = FALSE)),
    "lgCMatrix" = as(x > 0, "CsparseMatrix"),
    "ngCMatrix" = as(as(x != 0, "CsparseMatrix"), "nMatrix"),
    "lgeMatrix" = Matrix::Matrix(x > 0, sparse = FALSE),
    "pMatrix" = as(c(seq_len(nrow(x))[-1L], 1L), "pMatrix")
  )
}

# The same values as a plain double matrix.
as_plain <- function(m) if (methods::is(m, "Matrix")) array(as.double(as.matrix(m)), dim(m)) else m

# Runs the Matrix path with its products formed one way, "sparse" or "dense".
forced <- function(ms, method, way) relms_compute_cross_terms(ms, method, products = way)

relative_difference <- function(a, b) max(abs(as.matrix(a) - as.matrix(b))) / max(abs(as.matrix(b)), 1)
