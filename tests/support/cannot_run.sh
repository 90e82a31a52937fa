# A tool this machine lacks: the test is skipped (77) on a developer's machine, but fails under
# CI (CI set), where scripts/deps.sh installs every tool the tests need, so a skip there would
# only hide a missing install step. The C++ tests keep the same rule in cannot_run.h.
# Sourced by the test scripts: cannot_run "WHAT IS MISSING"
cannot_run() {
  echo "$1 (bash scripts/deps.sh)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
}
