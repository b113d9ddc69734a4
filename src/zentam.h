#ifndef ZENTAM_H
#define ZENTAM_H

#include <RcppArmadillo.h>
#include <stdexcept>
#include <type_traits>

namespace zentam {

// Raised, after the out-of-bounds warning, when the list holds no matrices.
class empty_list : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Raised when a user's as.list() method hands back something other than a list.
class not_a_list : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Runs a host call that may end in an R error (or any other R jump) so that the
// jump unwinds our C++ frames as Rcpp::LongjumpException; the call entry resumes
// it once everything we hold is released. `f` must not own C++ objects with
// destructors: a jump out of it skips them.
template <typename F>
inline SEXP host_call(F&& f) {
    using Fn = typename std::remove_reference<F>::type;
    struct Thunk {
        static SEXP run(void* data) { return (*static_cast<Fn*>(data))(); }
    };
    return Rcpp::unwindProtect(&Thunk::run, static_cast<void*>(&f));
}

}  // namespace zentam

// Takes a generic vector, kept protected by the caller for the whole call, and
// returns S as a new, unprotected R double matrix carrying only "dim".
SEXP relms_compute_cross_terms(SEXP matrices);

#endif
