# The steps every script shares: setting up the machine, and configuring and building the
# project in a build folder, through ccache when it is installed. Sourced by scripts/test, asan,
# tsan, fuzz and try.
tarvi_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Runs scripts/setup once for a script and the scripts it starts.
tarvi_setup() {
  [ "${TARVI_SET_UP:-}" = 1 ] && return 0
  "$tarvi_root/scripts/setup"
  export TARVI_SET_UP=1
}

# tarvi_build BUILD [cmake options...] [-- cmake --build options...]
# Configures BUILD from the repository with Ninja and builds it with every core.
tarvi_build() {
  local build="$1"
  shift
  local configure=()
  while (($#)) && [ "$1" != -- ]; do
    configure+=("$1")
    shift
  done
  (($#)) && shift
  local launcher=()
  command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$tarvi_root" -B "$build" -G Ninja "${launcher[@]}" "${configure[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" "$@"
}
