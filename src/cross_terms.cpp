// S = sum over pairs i < j of Mi Mj + (Mi Mj)', accumulated in a fixed order so
// that the result is reproducible to the last bit for a given BLAS.
#include "zentam.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

using arma::uword;

namespace {

// Armadillo's own wording for a matrix beyond its 32-bit element count; we
// raise it ourselves where we read R's memory in place instead of copying.
const char* const too_large =
    "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD";

// One element of the list, read in place as double column-major data.
struct Operand {
    const double* data;
    uword rows, cols;
};

// The list subscript with its bounds check: past the end it warns (the warning
// does not stop the call) and reads nothing.
SEXP element(SEXP list, R_xlen_t i) {
    const R_xlen_t size = Rf_xlength(list);
    if (i < size) return VECTOR_ELT(list, i);
    char text[96];
    std::snprintf(text, sizeof text, "subscript out of bounds (index %lld >= vector size %lld)",
                  static_cast<long long>(i), static_cast<long long>(size));
    zentam::host_call([&] {
        Rf_warning("%s", text);
        return R_NilValue;
    });
    return R_NilValue;
}

// Checks one element as a matrix (dim, then size, then storage type) and gives
// its values as doubles. Double storage is read in place; other accepted types
// are coerced by R (with R's own warnings) and the copy is stored in `keep`
// so that it lives as long as the call.
Operand as_operand(SEXP x, SEXP keep, R_xlen_t slot) {
    SEXP dim = TYPEOF(x) == CHARSXP ? R_NilValue : Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) throw Rcpp::not_a_matrix();
    const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
    if (rows < 0 || cols < 0) throw Rcpp::not_a_matrix();  // NA too
    if (double(rows) * double(cols) > double(ARMA_MAX_UWORD)) throw std::logic_error(too_large);

    switch (TYPEOF(x)) {
    case REALSXP:
        break;
    case INTSXP:
    case LGLSXP:
    case CPLXSXP:
    case RAWSXP:
        x = zentam::host_call([&] { return Rf_coerceVector(x, REALSXP); });
        if (keep != R_NilValue) SET_VECTOR_ELT(keep, slot, x);
        break;
    default:
        throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                                   Rf_type2char(TYPEOF(x)), Rf_type2char(REALSXP));
    }
    // R keeps dim and length in step; an object built around that check would
    // otherwise make us read past its end.
    if (XLENGTH(x) != R_xlen_t(rows) * cols) throw Rcpp::not_a_matrix();

    const double* data = static_cast<const double*>(DATAPTR_OR_NULL(x));
    if (data == nullptr) {  // an ALTREP vector that must be expanded first
        zentam::host_call([&] {
            data = REAL(x);
            return R_NilValue;
        });
    }
    return Operand{data, uword(rows), uword(cols)};
}

// A new n x n double matrix carrying only "dim"; its values are left unset.
SEXP new_result(uword n) {
    return zentam::host_call([n] {
        SEXP s = PROTECT(Rf_allocVector(REALSXP, R_xlen_t(n) * R_xlen_t(n)));
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dim)[0] = INTEGER(dim)[1] = int(n);
        Rf_setAttrib(s, R_DimSymbol, dim);
        UNPROTECT(2);
        return s;
    });
}

// S(r,c) <- S(r,c) + (P(r,c) + P(c,r)) for all r, c. Each sum is formed once and
// added to both S(r,c) and S(c,r) (addition commutes, so both get the same bits),
// tile by tile so that the transposed reads and writes stay in cache. For the
// first pair S is still unset and 0 + t is written, which is t except that a
// negative zero becomes a positive one, as adding to a zero S would give.
template <bool First>
void add_pair(double* __restrict S, const double* __restrict P, size_t n) {
    const size_t tile = 32;
    for (size_t c0 = 0; c0 < n; c0 += tile) {
        const size_t c1 = std::min(n, c0 + tile);
        for (size_t r0 = 0; r0 <= c0; r0 += tile) {
            const size_t r1 = std::min(n, r0 + tile);
            for (size_t c = c0; c < c1; ++c) {
                double* __restrict Sc = S + c * n;
                const double* __restrict Pc = P + c * n;
                const size_t r_end = r0 == c0 ? c : r1;  // strictly above the diagonal
                for (size_t r = r0; r < r_end; ++r) {
                    const double t = Pc[r] + P[c + r * n];
                    if (First) {
                        Sc[r] = 0.0 + t;
                        S[c + r * n] = 0.0 + t;
                    } else {
                        Sc[r] += t;
                        S[c + r * n] += t;
                    }
                }
                if (r0 == c0) {
                    const double t = Pc[c] + Pc[c];
                    Sc[c] = First ? 0.0 + t : Sc[c] + t;
                }
            }
        }
    }
}

}  // namespace

SEXP relms_compute_cross_terms(SEXP matrices) {
    const R_xlen_t length = Rf_xlength(matrices);
    if (length > INT_MAX) throw std::length_error("the list holds more than 2147483647 elements");
    const int K = int(length);

    // The first element is checked and converted once on its own, to learn n.
    SEXP first = element(matrices, 0);
    if (K == 0) throw zentam::empty_list("the list of matrices is empty");
    const uword n = as_operand(first, R_NilValue, 0).rows;

    if (n > 0xFFFF) throw std::logic_error(too_large);  // n * n elements
    Rcpp::Shield<SEXP> result(new_result(n));
    double* S = REAL(result);

    // Every element is checked and converted, in list order, before any product.
    Rcpp::Shield<SEXP> keep(zentam::host_call([K] { return Rf_allocVector(VECSXP, K); }));
    std::vector<Operand> M(K);
    for (int p = 0; p < K; ++p) M[p] = as_operand(element(matrices, p), keep, p);

    if (K == 1) {
        std::fill(S, S + size_t(n) * n, 0.0);
        return result;
    }

    arma::mat P;  // one product buffer for every pair
    for (int i = 0; i + 1 < K; ++i) {
        const arma::mat A(const_cast<double*>(M[i].data), M[i].rows, M[i].cols, false, true);
        for (int j = i + 1; j < K; ++j) {
            const arma::mat B(const_cast<double*>(M[j].data), M[j].rows, M[j].cols, false, true);
            if (A.n_rows != B.n_cols) {
                // Formed and checked like any product, it then cannot be added to its transpose.
                const arma::mat Q = A * B;
                throw std::logic_error(
                    arma::arma_incompat_size_string(Q.n_rows, Q.n_cols, Q.n_cols, Q.n_rows, "addition"));
            }
            // Square here means n x n: pair (1, j) has the n rows of M1, and a later pair (i, j)
            // passed (1, i) and (1, j) before, which forces all three to be n x n.
            P = A * B;
            if (i == 0 && j == 1) add_pair<true>(S, P.memptr(), n);
            else add_pair<false>(S, P.memptr(), n);
        }
    }
    return result;
}
