# Builds the project with sanitizers in a folder of its own and runs the test suite there.
# Sourced by scripts/asan and scripts/tsan (after scripts/lib/build.sh):
# tarvi_sanitized_suite KIND BUILD [ctest arguments...]
# with KIND "address,undefined" or "thread". Suppressions (scripts/sanitizers/*.supp) name only
# frames of libraries we do not build; a report from our own code fails the run.
tarvi_sanitized_suite() {
  local kind="$1" build="$2"
  shift 2
  local root supp
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  supp="$root/scripts/sanitizers"

  # Test discovery runs the test programs at build time, so the options hold for the build too.
  export ASAN_OPTIONS="suppressions=$supp/asan.supp:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:report_signal_unsafe=0"

  tarvi_build "$build" -DTARVI_SANITIZE="$kind"

  # shellcheck source=/dev/null
  source "$root/scripts/test.d/pulseaudio.sh"
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  mkdir -p "$build/artifacts/screenshots"
  (cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@")
}
