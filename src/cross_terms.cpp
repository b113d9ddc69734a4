// S = sum over pairs i < j of Mi Mj + (Mi Mj)', accumulated in a fixed order so
// that the result is reproducible to the last bit for a given BLAS.
#include "zentam.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// ZENTAM_SIMD picks the accumulation kernels: 0 the plain C++ ones (what ARM and
// other targets compile), 1 the SSE2 ones, 2 (the default) SSE2 with AVX chosen at
// run time. Only the tests set it, to run the arithmetic on every kernel.
#ifndef ZENTAM_SIMD
#define ZENTAM_SIMD 2
#endif
#if ZENTAM_SIMD >= 1 && defined(__SSE2__)
#define ZENTAM_SSE2 1
#include <emmintrin.h>
#else
#define ZENTAM_SSE2 0
#endif
#if ZENTAM_SIMD >= 2 && ZENTAM_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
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

// Counts are formed in 64 bits before they are multiplied, so that nothing
// overflows where size_t or R_xlen_t has 32.
uint64_t count(uint64_t rows, uint64_t cols) { return rows * cols; }

// Bytes for `n` doubles, or std::bad_alloc when the platform cannot address them.
size_t bytes_for(uint64_t n) {
    if (n > uint64_t(SIZE_MAX) / sizeof(double)) throw std::bad_alloc();
    return size_t(n) * sizeof(double);
}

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

// An element's shape, checked as a matrix: its dim, then its size, then its
// storage type.
struct Shape {
    int rows, cols;
};

Shape check_matrix(SEXP x) {
    SEXP dim = TYPEOF(x) == CHARSXP ? R_NilValue : Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) throw Rcpp::not_a_matrix();
    const Shape shape{INTEGER(dim)[0], INTEGER(dim)[1]};
    if (shape.rows < 0 || shape.cols < 0) throw Rcpp::not_a_matrix();  // NA too
    if (count(uint64_t(shape.rows), uint64_t(shape.cols)) > ARMA_MAX_UWORD) throw std::logic_error(too_large);
    switch (TYPEOF(x)) {
    case REALSXP:
    case INTSXP:
    case LGLSXP:
    case CPLXSXP:
    case RAWSXP:
        break;
    default:
        throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                                   Rf_type2char(TYPEOF(x)), Rf_type2char(REALSXP));
    }
    // R keeps dim and length in step; an object built around that check would
    // otherwise make us read past its end.
    if (uint64_t(XLENGTH(x)) != count(uint64_t(shape.rows), uint64_t(shape.cols))) throw Rcpp::not_a_matrix();
    return shape;
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double, Free>;

Buffer new_buffer(uint64_t n) {
    void* p = std::malloc(std::max<size_t>(bytes_for(n), 1));
    if (p == nullptr) throw std::bad_alloc();
    return Buffer(static_cast<double*>(p));
}

// Conversions to double as R's coercion makes them: NA becomes NA_real_, and a
// complex value its real part, or NA_real_ when either part is NaN.
inline double to_double(double v) { return v; }
inline double to_double(int v) { return v == NA_INTEGER ? NA_REAL : double(v); }
inline double to_double(Rbyte v) { return double(v); }
inline double to_double(const Rcomplex& v) { return ISNAN(v.r) || ISNAN(v.i) ? NA_REAL : v.r; }
inline bool drops_imaginary(const Rcomplex& v) { return !ISNAN(v.r) && !ISNAN(v.i) && v.i != 0; }
template <typename T>
inline bool drops_imaginary(const T&) { return false; }

// Converts `length` values into `out` (or only looks at them, when `out` is null),
// reading R's memory in place where it has some and through get_region() (ALTREP
// without a data pointer) otherwise, so that no expanded copy is left inside the
// R object. Returns whether an imaginary part was dropped.
template <typename T, typename GetRegion>
bool convert(SEXP x, uint64_t length, double* out, GetRegion get_region) {
    bool dropped = false;
    if (const T* in = static_cast<const T*>(DATAPTR_OR_NULL(x))) {
        for (uint64_t k = 0; k < length; ++k) {
            if (out) out[k] = to_double(in[k]);
            dropped = dropped || drops_imaginary(in[k]);
        }
        return dropped;
    }
    // An ALTREP class's region method may raise an R error.
    zentam::host_call([&] {
        T chunk[512];
        for (uint64_t k = 0; k < length;) {
            const R_xlen_t want = R_xlen_t(std::min<uint64_t>(512, length - k));
            const R_xlen_t got = get_region(x, R_xlen_t(k), want, chunk);
            if (got <= 0) Rf_error("%s", "could not read the elements of a matrix");
            for (R_xlen_t c = 0; c < got; ++c) {
                if (out) out[k + uint64_t(c)] = to_double(chunk[c]);
                dropped = dropped || drops_imaginary(chunk[c]);
            }
            k += uint64_t(got);
        }
        return R_NilValue;
    });
    return dropped;
}

// R's own warning for a complex value that loses its imaginary part, raised by R
// on one such value so that its text, call and options(warn) handling are R's.
void warn_imaginary_dropped() {
    zentam::host_call([] {
        SEXP z = PROTECT(Rf_allocVector(CPLXSXP, 1));
        COMPLEX(z)[0].r = 0;
        COMPLEX(z)[0].i = 1;
        Rf_coerceVector(z, REALSXP);
        UNPROTECT(1);
        return R_NilValue;
    });
}

// One element of the list as double column-major data: double storage is read
// in place; other types (and ALTREP doubles without a data pointer) are
// converted into a buffer appended to `copies`, which lives as long as the call.
struct Operand {
    const double* data;
    uword rows, cols;
};

Operand as_operand(SEXP x, std::vector<Buffer>& copies) {
    const Shape shape = check_matrix(x);
    Operand op{static_cast<const double*>(TYPEOF(x) == REALSXP ? DATAPTR_OR_NULL(x) : nullptr),
               uword(shape.rows), uword(shape.cols)};
    if (op.data) return op;
    const uint64_t length = count(op.rows, op.cols);
    Buffer copy = new_buffer(length);
    bool dropped = false;
    switch (TYPEOF(x)) {
    case REALSXP:
        convert<double>(x, length, copy.get(), REAL_GET_REGION);
        break;
    case INTSXP:
        convert<int>(x, length, copy.get(), INTEGER_GET_REGION);
        break;
    case LGLSXP:
        convert<int>(x, length, copy.get(), LOGICAL_GET_REGION);
        break;
    case RAWSXP:
        convert<Rbyte>(x, length, copy.get(), RAW_GET_REGION);
        break;
    default:  // CPLXSXP
        dropped = convert<Rcomplex>(x, length, copy.get(), COMPLEX_GET_REGION);
        break;
    }
    op.data = copy.get();
    copies.push_back(std::move(copy));
    if (dropped) warn_imaginary_dropped();
    return op;
}

// The first element is looked at once on its own, to learn n, with what a
// conversion of it would show: its checks, its memory and R's warning.
uword first_rows(SEXP x) {
    const Shape shape = check_matrix(x);
    if (TYPEOF(x) != REALSXP) {
        const uint64_t length = count(uint64_t(shape.rows), uint64_t(shape.cols));
        new_buffer(length);  // released at once: only whether it can be had matters
        if (TYPEOF(x) == CPLXSXP && convert<Rcomplex>(x, length, nullptr, COMPLEX_GET_REGION))
            warn_imaginary_dropped();
    }
    return uword(shape.rows);
}

// Linux only: faults a large fresh buffer in with one call instead of one trap
// per 4 kB page, about half the faulting time where a first touch is dear. A
// hint a kernel may refuse; elsewhere the buffer is used as it comes, by the
// same code. Huge pages are not asked for: a freed 2 MB block the system takes
// back costs more to fault in again than its small pages, and a deep pedigree's
// dense "suffix" on Matrix objects runs slower with them (Rscript bench/lists.R
// --only=6). Where huge pages are on for all memory, the kernel uses them anyway.
void prepare_pages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (bytes < (size_t(64) << 10)) return;
    const uintptr_t begin = uintptr_t(data), end = begin + bytes;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t page_begin = (begin + page - 1) & ~(page - 1), page_end = end & ~(page - 1);
    if (page_end > page_begin)
        madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The product buffer, obtained on first use and freed with the call. Large ones
// start on a 2 MB boundary, so that where huge pages are on for all memory they
// can cover them whole. Its pages are faulted in only for a product (`touch`): a
// call that fails on its shapes asks for the memory, in its place among the
// failures, without paying for the pages.
class Scratch {
public:
    double* get(uint64_t n, bool touch = true) {
        if (!raw_) {
            const size_t bytes = bytes_for(n);
            const size_t align = bytes >= (size_t(4) << 20) ? size_t(2) << 20 : 64;
            if (bytes > SIZE_MAX - align) throw std::bad_alloc();
            raw_.reset(static_cast<double*>(std::malloc(bytes + align)));
            if (!raw_) throw std::bad_alloc();
            const uintptr_t p = (uintptr_t(raw_.get()) + align - 1) & ~uintptr_t(align - 1);
            data_ = reinterpret_cast<double*>(p);
            bytes_ = bytes;
        }
        if (touch && !touched_) {
            prepare_pages(data_, bytes_);
            touched_ = true;
        }
        return data_;
    }

private:
    Buffer raw_;
    double* data_ = nullptr;
    size_t bytes_ = 0;
    bool touched_ = false;
};

// A new R vector; when R cannot provide its memory the call fails with
// std::bad_alloc, like every other allocation of the routine. R's own error is
// caught by an exiting handler before it is signalled any further.
// The value of R_tryCatchError()'s body comes back through R closures, which
// leave it counted as referenced: R would then copy the result at its first
// change (S[1, 1] <- 0) and never reuse its memory for arithmetic (S + T made a
// fresh n x n matrix for every step of "suffix"). So the body hands back a list
// holding the vector, and taking the vector out of it drops the list's count.
struct VectorRequest {
    SEXPTYPE type;
    R_xlen_t length;
};
SEXP allocate(void* data) {
    const VectorRequest* request = static_cast<const VectorRequest*>(data);
    SEXP slot = PROTECT(Rf_allocVector(VECSXP, 1));
    SET_VECTOR_ELT(slot, 0, Rf_allocVector(request->type, request->length));
    UNPROTECT(1);
    return slot;
}
SEXP refused(SEXP, void*) { return R_NilValue; }

// The vector is returned unprotected, referenced by nothing; nothing allocates
// before the caller protects it.
SEXP new_vector(SEXPTYPE type, uint64_t length) {
    if (length > uint64_t(R_XLEN_T_MAX)) throw std::bad_alloc();
    VectorRequest request{type, R_xlen_t(length)};
    Rcpp::Shield<SEXP> slot(zentam::host_call([&request] { return R_tryCatchError(allocate, &request, refused, nullptr); }));
    if (TYPEOF(slot) != VECSXP) throw std::bad_alloc();
    SEXP v = VECTOR_ELT(slot, 0);
    SET_VECTOR_ELT(slot, 0, R_NilValue);
    return v;
}

// A new n x n double matrix carrying only "dim"; its values are left unset and
// its pages untouched until the first product.
SEXP new_result(uword n) {
    Rcpp::Shield<SEXP> s(new_vector(REALSXP, count(n, n)));
    Rcpp::Shield<SEXP> dim(new_vector(INTSXP, 2));
    INTEGER(dim)[0] = INTEGER(dim)[1] = int(n);
    SEXP result = s;
    SEXP dims = dim;
    zentam::host_call([result, dims] {
        Rf_setAttrib(result, R_DimSymbol, dims);
        return R_NilValue;
    });
    return s;
}

// S(r,c) <- S(r,c) + (P(r,c) + P(c,r)) for all r, c. S is exactly symmetric
// before each pair, so for r < c the new value is computed once, from S(r,c),
// and stored in both S(r,c) and S(c,r). Computing it twice would not do: a
// compiler may swap the operands of either addition, and where both are NaN the
// processor keeps the first one's payload (NA or NaN). For the first pair S is
// still unset and 0 + t is written, which is t except that a negative zero becomes
// a positive one, as adding to a zero S would give. The work goes by 2 x 2 blocks
// of S, a block and its mirror image together, over tiles that keep both in cache.

template <bool First>
inline double put(double* s, double t) {
    return *s = First ? 0.0 + t : *s + t;
}

#if ZENTAM_SSE2
template <bool First>
inline __m128d put(double* s, __m128d t) {
    const __m128d u = _mm_add_pd(First ? _mm_setzero_pd() : _mm_loadu_pd(s), t);
    _mm_storeu_pd(s, u);
    return u;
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
    const __m128d u0 = put<First>(Src, t0);
    const __m128d u1 = put<First>(Src + n, t1);
    _mm_storeu_pd(Scr, _mm_unpacklo_pd(u0, u1));      // S(r, c:c+1)
    _mm_storeu_pd(Scr + n, _mm_unpackhi_pd(u0, u1));  // S(r+1, c:c+1)
}

// The block on the diagonal at rows and columns c, c+1.
template <bool First>
inline void block_diag(double* S, const double* P, size_t n, size_t c) {
    const double* Pc = P + c + c * n;
    const __m128d x0 = _mm_loadu_pd(Pc), x1 = _mm_loadu_pd(Pc + n);
    const __m128d t1 = _mm_add_pd(x1, _mm_unpackhi_pd(x0, x1));  // P(c,c+1) + P(c+1,c), 2 P(c+1,c+1)
    const __m128d t0 = _mm_unpacklo_pd(_mm_add_pd(x0, x0), t1);  // 2 P(c,c), P(c,c+1) + P(c+1,c)
    double* Sc = S + c + c * n;
    const __m128d u0 = put<First>(Sc, t0);  // S(c,c), S(c+1,c)
    const __m128d u1 = _mm_add_pd(First ? _mm_setzero_pd() : _mm_loadu_pd(Sc + n), t1);
    _mm_storeu_pd(Sc + n, _mm_shuffle_pd(u0, u1, 3));  // S(c,c+1) = S(c+1,c), S(c+1,c+1)
}
#endif

// One entry and its mirror image, r < c.
template <bool First>
inline void entry_pair(double* S, const double* P, size_t n, size_t r, size_t c) {
    S[c + r * n] = put<First>(S + r + c * n, P[r + c * n] + P[c + r * n]);
}

#if !ZENTAM_SSE2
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
__attribute__((target("avx"))) inline __m256d put4(double* s, __m256d t) {
    const __m256d u = _mm256_add_pd(First ? _mm256_setzero_pd() : _mm256_loadu_pd(s), t);
    _mm256_storeu_pd(s, u);
    return u;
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
    double* Src = S + r + c * n;
    __m256d u0 = put4<First>(Src, _mm256_add_pd(_mm256_loadu_pd(Prc), z0));
    __m256d u1 = put4<First>(Src + n, _mm256_add_pd(_mm256_loadu_pd(Prc + n), z1));
    __m256d u2 = put4<First>(Src + 2 * n, _mm256_add_pd(_mm256_loadu_pd(Prc + 2 * n), z2));
    __m256d u3 = put4<First>(Src + 3 * n, _mm256_add_pd(_mm256_loadu_pd(Prc + 3 * n), z3));
    transpose4(u0, u1, u2, u3);
    double* Scr = S + c + r * n;
    _mm256_storeu_pd(Scr, u0);
    _mm256_storeu_pd(Scr + n, u1);
    _mm256_storeu_pd(Scr + 2 * n, u2);
    _mm256_storeu_pd(Scr + 3 * n, u3);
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
void product(double* P, const Operand& a, const Operand& b) {
    if (a.rows > 4 && a.cols > 0) {
        const char no = 'N';
        const arma::blas_int m = arma::blas_int(a.rows), k = arma::blas_int(a.cols);
        const double one = 1.0, zero = 0.0;
        arma::blas::gemm<double>(&no, &no, &m, &m, &k, &one, a.data, &m, b.data, &k, &zero, P, &m);
    } else {
        const arma::mat A(const_cast<double*>(a.data), a.rows, a.cols, false, true);
        const arma::mat B(const_cast<double*>(b.data), b.rows, b.cols, false, true);
        arma::mat out(P, a.rows, b.cols, false, true);
        out = A * B;
    }
}

// The first pair whose shapes fail, found before any product is formed: the
// multiplication check, then, for a product that is not square, its size and
// then the squareness check. Elements are all valid matrices here; ranks are
// R integers, so no dimension exceeds what the BLAS takes.
struct PairCheck {
    int i = -1, j = -1;
    bool multiplication = false;  // else: the product is not square
};

PairCheck first_failing_pair(const std::vector<Operand>& M) {
    const int K = int(M.size());
    const uword n = M[0].rows;
    PairCheck check;
    if (std::all_of(M.begin(), M.end(), [n](const Operand& m) { return m.rows == n && m.cols == n; }))
        return check;
    for (int i = 0; i + 1 < K; ++i) {
        for (int j = i + 1; j < K; ++j) {
            if (M[i].cols != M[j].rows || M[i].rows != M[j].cols) {
                check.i = i;
                check.j = j;
                check.multiplication = M[i].cols != M[j].rows;
                return check;
            }
        }
    }
    return check;
}

// Ends the call with the failure that forming the pairs in order would meet at
// `check`, without forming a product: the memory an earlier product would take
// is obtained first, as is the failing product's own.
[[noreturn]] void fail_at(const PairCheck& check, const std::vector<Operand>& M, Scratch& buffer) {
    // pair (1, 2) is formed in S itself; any later pair before the failing one
    // would have taken the product buffer
    const bool earlier_pairs = check.i > 0 || check.j > 1;
    if (earlier_pairs) buffer.get(count(M[0].rows, M[0].rows), false);
    const Operand& A = M[size_t(check.i)];
    const Operand& B = M[size_t(check.j)];
    if (check.multiplication) {
        throw std::logic_error(
            arma::arma_incompat_size_string(A.rows, A.cols, B.rows, B.cols, "matrix multiplication"));
    }
    const uint64_t elements = count(A.rows, B.cols);
    if (elements > ARMA_MAX_UWORD) throw std::logic_error(too_large);
    new_buffer(elements);  // released at once: only whether it can be had matters
    throw std::logic_error(arma::arma_incompat_size_string(A.rows, B.cols, B.cols, A.rows, "addition"));
}

}  // namespace

SEXP relms_compute_cross_terms(SEXP matrices) {
    const R_xlen_t length = Rf_xlength(matrices);
    if (length > INT_MAX) throw std::length_error("the list holds more than 2147483647 elements");
    const int K = int(length);

    SEXP first = element(matrices, 0);
    if (K == 0) throw zentam::empty_list("the list of matrices is empty");
    const uword n = first_rows(first);

    if (n > 0xFFFF) throw std::logic_error(too_large);  // n * n elements
    Rcpp::Shield<SEXP> result(new_result(n));
    double* S = REAL(result);

    // Every element is checked and converted, in list order, before any product.
    std::vector<Operand> M;
    M.reserve(size_t(K));
    std::vector<Buffer> copies;
    for (int p = 0; p < K; ++p) M.push_back(as_operand(element(matrices, p), copies));

    if (K == 1) {
        std::fill(S, S + count(n, n), 0.0);
        return result;
    }

    // Shapes alone decide whether a pair fails, so a failing call ends before
    // its first product rather than after the pairs before the failing one.
    Scratch buffer;
    const PairCheck check = first_failing_pair(M);
    if (check.i >= 0) fail_at(check, M, buffer);
    prepare_pages(S, bytes_for(count(n, n)));

    // Pair (1, 2) is formed in S itself and made symmetric in place; the later
    // pairs share one product buffer.
    for (size_t i = 0; i + 1 < M.size(); ++i) {
        for (size_t j = i + 1; j < M.size(); ++j) {
            if (i == 0 && j == 1) {
                product(S, M[i], M[j]);
                add_pair<true>(S, S, n);
                continue;
            }
            double* P = buffer.get(count(n, n));
            product(P, M[i], M[j]);
            add_pair<false>(S, P, n);
        }
    }
    return result;
}
