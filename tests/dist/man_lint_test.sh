#!/usr/bin/env bash
# The manual pages render without a warning: groff with every warning on, and mandoc's linter
# where it is installed. Usage: man_lint_test.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
  out=$(LC_ALL=C.UTF-8 groff -ww -man -z -K utf8 "$page" 2>&1) || true
  [ -z "$out" ] || { echo "groff: $page:"; echo "$out"; status=1; }
  if command -v mandoc >/dev/null; then
    out=$(mandoc -T lint -W style "$page" 2>&1) || true
    [ -z "$out" ] || { echo "mandoc: $page:"; echo "$out"; status=1; }
  fi
  # The width a user's terminal gives: no line of the rendered page may run past 80 columns.
  wide=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>&1 | awk 'length > 80' || true)
  [ -z "$wide" ] || { echo "man: $page: lines past 80 columns:"; echo "$wide"; status=1; }
done
[ $status -eq 0 ] && echo "clean: $*"
exit $status
