# Starts a private PulseAudio server for the sound tests and exports PULSE_SERVER.
# Sourced by scripts/test (with $build set); tests that find no PULSE_SERVER run it themselves
# as `bash pulseaudio.sh BUILD_DIR`. The server outlives the run: it is found again by its
# socket and reused, so a second start costs nothing. Each test makes its own null sinks.
tarvi_pulse_start() {
  local dir="$1/pulse"
  local socket="$dir/native"
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  export PULSE_SERVER="unix:$socket"
  if PULSE_RUNTIME_PATH="$dir/runtime" pactl info >/dev/null 2>&1; then
    return 0
  fi
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=tarvi_default rate=48000 channels=2
set-default-sink tarvi_default
set-default-source tarvi_default.monitor
PA
  # Root may run a per-user daemon only when it keeps to a private runtime and state folder.
  PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" HOME="$dir/state" \
    pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --system=no -n -F "$dir/default.pa" --log-target=file:"$dir/log" --realtime=no \
    --high-priority=no >/dev/null 2>&1 || true
  local i
  for i in $(seq 50); do
    PULSE_RUNTIME_PATH="$dir/runtime" pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "pulseaudio.sh: the PulseAudio server did not start, see $dir/log" >&2
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  tarvi_pulse_start "$1"
  echo "$PULSE_SERVER"
else
  tarvi_pulse_start "$build"
fi
