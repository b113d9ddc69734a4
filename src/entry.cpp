// The package's one .Call routine and its registration.
//
// This file is maintained by hand, not by Rcpp::compileAttributes(): the entry
// must run every host call that can raise an R error so that the error unwinds
// our C++ frames first (nothing held is left behind), and it must not let a
// non-list argument be evaluated as code when it calls as.list().
#include "zentam.h"

#include <R_ext/Rdynload.h>

#include <string>
#include <typeinfo>

namespace {

// Where a call ends when it fails: an R jump to resume, or an error object for stop().
struct Failure {
    SEXP token = nullptr;
    SEXP error = nullptr;
};

// Records a host jump met while a failure is already being handled; the first
// failure wins and the later jump's hold is dropped.
void keep_first(Failure& failure, const Rcpp::LongjumpException& jump) {
    if (failure.token == nullptr && failure.error == nullptr) failure.token = jump.token;
    else R_ReleaseObject(jump.token);
}

void rng_enter() {
    zentam::host_call([] {
        Rcpp::internal::enterRNGScope();
        return R_NilValue;
    });
}

// Closes the random-number scope if it is open; a jump out of saving the seed
// is recorded in `failure` unless the call has already failed.
void rng_exit(bool& open, Failure& failure) {
    if (!open) return;
    open = false;
    try {
        zentam::host_call([] {
            Rcpp::internal::exitRNGScope();
            return R_NilValue;
        });
    } catch (Rcpp::LongjumpException& jump) {
        keep_first(failure, jump);
    }
}

// A generic vector is used as it is; anything else goes through as.list() in the
// global environment. Objects that R would evaluate (symbols, calls, promises,
// byte code) are quoted first so that data passed in is never run as code.
SEXP as_list(SEXP x) {
    if (TYPEOF(x) == VECSXP) return x;
    SEXP value = zentam::host_call([x] {
        static SEXP as_list_sym = Rf_install("as.list");
        SEXP arg = x;
        switch (TYPEOF(x)) {
        case SYMSXP:
        case LANGSXP:
        case PROMSXP:
        case BCODESXP:
        case DOTSXP:
            arg = Rf_lang2(R_QuoteSymbol, x);
            break;
        default:
            break;
        }
        PROTECT(arg);
        SEXP call = PROTECT(Rf_lang2(as_list_sym, arg));
        SEXP v = Rf_eval(call, R_GlobalEnv);
        UNPROTECT(2);
        return v;
    });
    if (TYPEOF(value) != VECSXP) {
        throw zentam::not_a_list(std::string("as.list() returned an object of type '") +
                                 Rf_type2char(TYPEOF(value)) + "', not a list");
    }
    return value;
}

// The call to which an error is attributed: the last one before the call that
// asks for the list of calls, as Rcpp picks it.
SEXP last_call() {
    SEXP expr = PROTECT(Rf_lang1(Rf_install("sys.calls")));
    SEXP calls = PROTECT(Rf_eval(expr, R_GlobalEnv));
    SEXP prev = calls;
    for (SEXP cur = calls; CDR(cur) != R_NilValue; cur = CDR(cur)) prev = cur;
    UNPROTECT(2);
    return CAR(prev);
}

// The condition object for a C++ exception: list(message, call, cppstack) with
// classes c(<exception class>, "C++Error", "error", "condition").
SEXP make_condition(const char* cls, const char* message) {
    return zentam::host_call([cls, message] {
        SEXP cond = PROTECT(Rf_allocVector(VECSXP, 3));
        SET_VECTOR_ELT(cond, 0, Rf_mkString(message));
        SET_VECTOR_ELT(cond, 1, last_call());
        SET_VECTOR_ELT(cond, 2, rcpp_get_stack_trace());
        SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
        SET_STRING_ELT(names, 0, Rf_mkChar("message"));
        SET_STRING_ELT(names, 1, Rf_mkChar("call"));
        SET_STRING_ELT(names, 2, Rf_mkChar("cppstack"));
        Rf_setAttrib(cond, R_NamesSymbol, names);
        const char* classes[] = {cls, "C++Error", "error", "condition"};
        SEXP klass = PROTECT(Rf_allocVector(STRSXP, 4));
        for (int i = 0; i < 4; ++i) SET_STRING_ELT(klass, i, Rf_mkChar(classes[i]));
        Rf_setAttrib(cond, R_ClassSymbol, klass);
        rcpp_set_stack_trace(R_NilValue);
        UNPROTECT(3);
        return cond;
    });
}

// For anything thrown that is not a std::exception: a "try-error" string
// carrying a simpleError, as Rcpp builds it.
SEXP make_try_error() {
    return zentam::host_call([] {
        const char* text = "c++ exception (unknown reason)";
        SEXP msg = PROTECT(Rf_mkString(text));
        SEXP expr = PROTECT(Rf_lang2(Rf_install("simpleError"), msg));
        SEXP cond = PROTECT(Rf_eval(expr, R_GlobalEnv));
        SEXP err = PROTECT(Rf_mkString(text));
        Rf_setAttrib(err, R_ClassSymbol, Rf_mkString("try-error"));
        Rf_setAttrib(err, Rf_install("condition"), cond);
        UNPROTECT(4);
        return err;
    });
}

std::string class_name(const std::exception& e) {
    try {
        return demangle(typeid(e).name());
    } catch (...) {
        return "std::exception";
    }
}

// After an exception: closes the random-number scope, then builds the error object
// unless the call has meanwhile ended in a jump to resume.
template <typename Build>
void fail(Failure& failure, bool& rng_open, Build build) {
    rng_exit(rng_open, failure);
    if (failure.token != nullptr) return;
    try {
        failure.error = build();
    } catch (Rcpp::LongjumpException& jump) {
        keep_first(failure, jump);
    } catch (...) {  // left without an object: the generic error below
    }
}

}  // namespace

extern "C" SEXP _zentam_relms_compute_cross_terms(SEXP matrices) {
    static SEXP stop_sym = Rf_install("stop");
    Failure failure;
    bool rng_open = false;
    try {
        rng_enter();
        rng_open = true;
        Rcpp::Shield<SEXP> list(as_list(matrices));
        Rcpp::Shield<SEXP> value(relms_compute_cross_terms(list));
        rng_exit(rng_open, failure);
        if (failure.token == nullptr) return value;
    } catch (Rcpp::LongjumpException& jump) {
        failure.token = jump.token;
        rng_exit(rng_open, failure);
    } catch (std::exception& e) {
        fail(failure, rng_open, [&e] { return make_condition(class_name(e).c_str(), e.what()); });
    } catch (...) {
        fail(failure, rng_open, make_try_error);
    }
    // No C++ object of ours is alive past this point, so the jumps below skip nothing.
    if (failure.token != nullptr) Rcpp::internal::resumeJump(failure.token);
    if (failure.error == nullptr) Rf_error("%s", "c++ exception (unknown reason)");
    PROTECT(failure.error);
    SEXP call = PROTECT(Rf_lang2(stop_sym, failure.error));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);
    return R_NilValue;  // not reached
}

static const R_CallMethodDef call_routine_table[] = {
    {"_zentam_relms_compute_cross_terms", (DL_FUNC)&_zentam_relms_compute_cross_terms, 1},
    {NULL, NULL, 0}};

extern "C" void R_init_zentam(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routine_table, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
