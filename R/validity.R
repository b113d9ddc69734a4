# A Matrix object whose slots contradict each other would make Matrix's compiled
# code read past its vectors: refused before anything is computed, with
# validObject()'s verdict and reason.
check_valid <- function(m, k, labels, call) {
  if (valid_by_its_classes(m)) return(invisible())
  problem <- tryCatch(validObject(m, test = TRUE),
                      error = function(e) if (is_session_error(e)) stop(e) else conditionMessage(e))
  if (!isTRUE(problem)) stop(invalid_element(m, k, problem, labels, call))
}

# TRUE where validObject() would find `m` valid, by its own checks in its order:
# each slot's class, then the validity methods of the classes `m` extends, the
# furthest first, and of its own class. validObject() hands each superclass's
# method as(m, superclass), which for a virtual superclass is `m` itself: here `m`
# goes to them directly, without the methods machinery's coercions: 0.02 ms an
# element of Matrix's classes against validObject()'s 0.14-0.17 on this
# project's machine, where a call on four small sparse matrices takes 4-5 ms
# (MCMCglmm's blue tits, 1,040: 3.8 ms instead of 4.8). FALSE wherever it
# cannot vouch (a slot whose class is not exactly the one declared, a superclass
# that is not virtual or not simply extended, a method that does not return
# TRUE, or an error): validObject() then decides, and its reason stands.
valid_by_its_classes <- function(m) {
  checks <- validity_checks(class(m))
  if (is.null(checks)) return(FALSE)
  for (name in names(checks$slots)) {
    if (!identical(class(attr(m, name, exact = TRUE)), checks$slots[[name]])) return(FALSE)
  }
  tryCatch({
    for (method in checks$methods) if (!isTRUE(method(m))) return(FALSE)
    TRUE
  }, error = function(e) if (is_session_error(e)) stop(e) else FALSE)
}

# The slots' classes and the validity methods of a class, in validObject()'s order,
# or NULL where it cannot be checked so. Kept for the session, and made again
# where the class has been defined anew (its definition is then another object).
validity_checks <- function(cl) {
  def <- getClassDef(cl)
  if (is.null(def)) return(NULL)
  key <- paste(attr(def@className, "package"), def@className)
  kept <- classes_checked[[key]]
  if (!is.null(kept) && identical(kept$def, def)) return(kept$checks)
  checks <- class_validity(def)
  assign(key, list(def = def, checks = checks), envir = classes_checked)
  checks
}

classes_checked <- new.env(parent = emptyenv())

class_validity <- function(def) {
  methods <- list()
  for (ext in rev(def@contains)) {
    super <- getClassDef(ext@superClass)
    if (!ext@simple || is.null(super) || !super@virtual) return(NULL)
    if (is.function(super@validity)) methods <- c(methods, super@validity)
  }
  if (is.function(def@validity)) methods <- c(methods, def@validity)
  slots <- lapply(def@slots, as.vector)
  if (".Data" %in% names(slots)) return(NULL)
  list(slots = slots, methods = methods)
}
