#!/usr/bin/env bash
# Runs a GoogleTest program under Wine (scripts/wine-run.sh) with its output in Unix line ends,
# so that CTest's discovery reads the names of --gtest_list_tests without a trailing CR. The
# program's exit code is kept.
set -o pipefail
"$(dirname "$0")/wine-run.sh" "$@" | tr -d '\r'
