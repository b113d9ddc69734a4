// S = sum over pairs i < j of Mi Mj + (Mi Mj)', accumulated in a fixed order so
// that the result is reproducible to the last bit for a given BLAS.
#include "zentam.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <stdlib.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX kernels are compiled alongside the baseline ones and chosen at run time
// (-DZENTAM_NO_AVX leaves them out, to test the baseline ones).
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ZENTAM_NO_AVX)
#define ZENTAM_AVX 1
#include <immintrin.h>
#else
#define ZENTAM_AVX 0
#endif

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

// Gets a large buffer ready before it is first written: huge pages where the
// system offers them, and the remaining pages faulted in by one call rather than
// one trap each. Page faults on fresh memory can cost more than the pass over it,
// on virtual machines most of all. Both are hints; a kernel may refuse them.
void prepare_pages(void* data, size_t bytes) {
#if defined(__linux__)
    if (bytes < (size_t(64) << 10)) return;
    const uintptr_t begin = uintptr_t(data), end = begin + bytes;
#if defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t huge_begin = (begin + huge - 1) & ~(huge - 1), huge_end = end & ~(huge - 1);
    if (huge_end > huge_begin)
        madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t page_begin = (begin + page - 1) & ~(page - 1), page_end = end & ~(page - 1);
    if (page_end > page_begin)
        madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
#endif
#else
    (void)data;
    (void)bytes;
#endif
}

// The product buffer, allocated on first use and freed with the call.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(data_); }

    double* get(size_t count) {
        if (data_ == nullptr) {
            const size_t bytes = count * sizeof(double);
            void* p = nullptr;
            if (posix_memalign(&p, bytes >= (size_t(4) << 20) ? size_t(2) << 20 : 64, bytes) != 0)
                throw std::bad_alloc();
            prepare_pages(p, bytes);
            data_ = static_cast<double*>(p);
        }
        return data_;
    }

private:
    double* data_ = nullptr;
};

// A new n x n double matrix carrying only "dim"; its values are left unset.
SEXP new_result(uword n) {
    SEXP s = zentam::host_call([n] {
        SEXP s = PROTECT(Rf_allocVector(REALSXP, R_xlen_t(n) * R_xlen_t(n)));
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dim)[0] = INTEGER(dim)[1] = int(n);
        Rf_setAttrib(s, R_DimSymbol, dim);
        UNPROTECT(2);
        return s;
    });
    prepare_pages(REAL(s), size_t(n) * n * sizeof(double));
    return s;
}

// S(r,c) <- S(r,c) + (P(r,c) + P(c,r)) for all r, c. Each sum P(r,c) + P(c,r),
// r <= c, is formed once and added to both S(r,c) and S(c,r) (the same value, so
// S stays exactly symmetric). For the first pair S is still unset and 0 + t is
// written, which is t except that a negative zero becomes a positive one, as
// adding to a zero S would give. The work goes by 2 x 2 blocks of S, a block and
// its mirror image together, over tiles that keep both in cache.

template <bool First>
inline void put(double* s, double t) {
    *s = First ? 0.0 + t : *s + t;
}

#if defined(__SSE2__)
template <bool First>
inline void put(double* s, __m128d t) {
    _mm_storeu_pd(s, _mm_add_pd(First ? _mm_setzero_pd() : _mm_loadu_pd(s), t));
}

// The blocks at rows r, r+1 / columns c, c+1 and at their mirror image, r < c.
template <bool First>
inline void block_pair(double* S, const double* P, size_t n, size_t r, size_t c) {
    const double* Prc = P + r + c * n;
    const double* Pcr = P + c + r * n;
    const __m128d y0 = _mm_loadu_pd(Pcr), y1 = _mm_loadu_pd(Pcr + n);
    const __m128d t0 = _mm_add_pd(_mm_loadu_pd(Prc), _mm_unpacklo_pd(y0, y1));     // T(r:r+1, c)
    const __m128d t1 = _mm_add_pd(_mm_loadu_pd(Prc + n), _mm_unpackhi_pd(y0, y1)); // T(r:r+1, c+1)
    double* Src = S + r + c * n;
    double* Scr = S + c + r * n;
    put<First>(Src, t0);
    put<First>(Src + n, t1);
    put<First>(Scr, _mm_unpacklo_pd(t0, t1));      // T(r, c:c+1)
    put<First>(Scr + n, _mm_unpackhi_pd(t0, t1));  // T(r+1, c:c+1)
}

// The block on the diagonal at rows and columns c, c+1.
template <bool First>
inline void block_diag(double* S, const double* P, size_t n, size_t c) {
    const double* Pc = P + c + c * n;
    const __m128d x0 = _mm_loadu_pd(Pc), x1 = _mm_loadu_pd(Pc + n);
    const __m128d t1 = _mm_add_pd(x1, _mm_unpackhi_pd(x0, x1));  // P(c,c+1) + P(c+1,c), 2 P(c+1,c+1)
    const __m128d t0 = _mm_unpacklo_pd(_mm_add_pd(x0, x0), t1);  // 2 P(c,c), P(c,c+1) + P(c+1,c)
    put<First>(S + c + c * n, t0);
    put<First>(S + c + (c + 1) * n, t1);
}
#endif

// One entry and its mirror image, r < c.
template <bool First>
inline void entry_pair(double* S, const double* P, size_t n, size_t r, size_t c) {
    const double t = P[r + c * n] + P[c + r * n];
    put<First>(S + r + c * n, t);
    put<First>(S + c + r * n, t);
}

#if !defined(__SSE2__)
template <bool First>
inline void block_pair(double* S, const double* P, size_t n, size_t r, size_t c) {
    for (size_t j = c; j < c + 2; ++j)
        for (size_t i = r; i < r + 2; ++i) entry_pair<First>(S, P, n, i, j);
}

template <bool First>
inline void block_diag(double* S, const double* P, size_t n, size_t c) {
    put<First>(S + c + c * n, P[c + c * n] + P[c + c * n]);
    entry_pair<First>(S, P, n, c, c + 1);
    put<First>(S + c + 1 + (c + 1) * n, P[c + 1 + (c + 1) * n] + P[c + 1 + (c + 1) * n]);
}
#endif

// The entries of S outside the blocks that cover its first m rows and columns.
template <bool First>
void add_pair_rest(double* S, const double* P, size_t n, size_t m) {
    for (size_t c = m; c < n; ++c) {
        for (size_t r = 0; r < c; ++r) entry_pair<First>(S, P, n, r, c);
        put<First>(S + c + c * n, P[c + c * n] + P[c + c * n]);
    }
}

template <bool First>
void add_pair_2x2(double* S, const double* P, size_t n) {
    const size_t tile = 32;
    const size_t m = n & ~size_t(1);
    for (size_t c0 = 0; c0 < m; c0 += tile) {
        const size_t c1 = std::min(m, c0 + tile);
        for (size_t r0 = 0; r0 < c0; r0 += tile) {
            for (size_t c = c0; c < c1; c += 2)
                for (size_t r = r0; r < r0 + tile; r += 2) block_pair<First>(S, P, n, r, c);
        }
        for (size_t c = c0; c < c1; c += 2) {
            for (size_t r = c0; r < c; r += 2) block_pair<First>(S, P, n, r, c);
            block_diag<First>(S, P, n, c);
        }
    }
    add_pair_rest<First>(S, P, n, m);
}

#if ZENTAM_AVX
// The same walk with 4 x 4 blocks off the diagonal, on processors that have AVX
// (kept apart from add_pair_2x2: AVX code must sit in functions compiled for AVX).
template <bool First>
__attribute__((target("avx"))) inline void put4(double* s, __m256d t) {
    _mm256_storeu_pd(s, _mm256_add_pd(First ? _mm256_setzero_pd() : _mm256_loadu_pd(s), t));
}

// Columns a..d of a 4 x 4 block become its rows.
__attribute__((target("avx"))) inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

template <bool First>
__attribute__((target("avx"))) inline void block4_pair(double* S, const double* P, size_t n, size_t r,
                                                       size_t c) {
    const double* Pcr = P + c + r * n;
    __m256d z0 = _mm256_loadu_pd(Pcr), z1 = _mm256_loadu_pd(Pcr + n);
    __m256d z2 = _mm256_loadu_pd(Pcr + 2 * n), z3 = _mm256_loadu_pd(Pcr + 3 * n);
    transpose4(z0, z1, z2, z3);  // zj = P(c+j, r:r+3)
    const double* Prc = P + r + c * n;
    __m256d t0 = _mm256_add_pd(_mm256_loadu_pd(Prc), z0);
    __m256d t1 = _mm256_add_pd(_mm256_loadu_pd(Prc + n), z1);
    __m256d t2 = _mm256_add_pd(_mm256_loadu_pd(Prc + 2 * n), z2);
    __m256d t3 = _mm256_add_pd(_mm256_loadu_pd(Prc + 3 * n), z3);
    double* Src = S + r + c * n;
    put4<First>(Src, t0);
    put4<First>(Src + n, t1);
    put4<First>(Src + 2 * n, t2);
    put4<First>(Src + 3 * n, t3);
    transpose4(t0, t1, t2, t3);
    double* Scr = S + c + r * n;
    put4<First>(Scr, t0);
    put4<First>(Scr + n, t1);
    put4<First>(Scr + 2 * n, t2);
    put4<First>(Scr + 3 * n, t3);
}

template <bool First>
__attribute__((target("avx"))) void add_pair_4x4(double* S, const double* P, size_t n) {
    const size_t tile = 32;
    const size_t m = n & ~size_t(3);
    for (size_t c0 = 0; c0 < m; c0 += tile) {
        const size_t c1 = std::min(m, c0 + tile);
        for (size_t r0 = 0; r0 < c0; r0 += tile) {
            for (size_t c = c0; c < c1; c += 4)
                for (size_t r = r0; r < r0 + tile; r += 4) block4_pair<First>(S, P, n, r, c);
        }
        for (size_t c = c0; c < c1; c += 4) {
            for (size_t r = c0; r < c; r += 4) block4_pair<First>(S, P, n, r, c);
            // on the diagonal, 2 x 2 blocks keep each sum in the order P(r,c) + P(c,r), r < c
            block_diag<First>(S, P, n, c);
            block_pair<First>(S, P, n, c, c + 2);
            block_diag<First>(S, P, n, c + 2);
        }
    }
    add_pair_rest<First>(S, P, n, m);
}

bool have_avx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

template <bool First>
void add_pair(double* S, const double* P, size_t n) {
#if ZENTAM_AVX
    static const bool avx = have_avx();
    if (avx) return add_pair_4x4<First>(S, P, n);
#endif
    add_pair_2x2<First>(S, P, n);
}

// P <- A B for an n x n product, exactly as Armadillo forms it. With more than 4 rows
// and a non-empty inner dimension Armadillo hands it to dgemm with these arguments
// (no tiny-matrix kernel, no matrix-vector product); calling it directly only skips
// Armadillo's bookkeeping, which shows for small n.
void product(double* P, const arma::mat& A, const arma::mat& B) {
    if (A.n_rows > 4 && A.n_cols > 0) {
        const char no = 'N';
        const arma::blas_int m = arma::blas_int(A.n_rows), k = arma::blas_int(A.n_cols);
        const double one = 1.0, zero = 0.0;
        arma::blas::gemm<double>(&no, &no, &m, &m, &k, &one, A.memptr(), &m, B.memptr(), &k, &zero, P, &m);
    } else {
        arma::mat out(P, A.n_rows, B.n_cols, false, true);
        out = A * B;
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

    // Pair (1, 2) is formed in S itself and made symmetric in place; the later
    // pairs share one product buffer.
    Scratch buffer;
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
            // passed (1, i) and (1, j) before, which forces all three to be n x n. The check
            // comes before the buffer is taken, as before a new product's memory.
            if (A.n_cols != B.n_rows) {
                throw std::logic_error(arma::arma_incompat_size_string(A.n_rows, A.n_cols, B.n_rows,
                                                                       B.n_cols, "matrix multiplication"));
            }
            if (i == 0 && j == 1) {
                product(S, A, B);
                add_pair<true>(S, S, n);
                continue;
            }
            double* P = buffer.get(size_t(n) * n);
            product(P, A, B);
            add_pair<false>(S, P, n);
        }
    }
    return result;
}
