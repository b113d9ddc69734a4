# A Matrix object whose slots contradict each other would make Matrix's compiled
# code read past its vectors: refused before anything is computed, with
# validObject()'s verdict and reason.
check_valid <- function(m, k, labels, call) {
  problem <- tryCatch(validObject(m, test = TRUE),
                      error = function(e) if (is_session_error(e)) stop(e) else conditionMessage(e))
  if (!isTRUE(problem)) stop(invalid_element(m, k, problem, labels, call))
}
