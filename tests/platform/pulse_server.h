#pragma once
// A real PulseAudio server for sound tests: scripts/test starts it; a test program run on its
// own starts it through the same script. Each test makes the null sinks it needs, with names
// of its own, so that test programs can run side by side on one server.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tarvi_test {

inline std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
      out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// Makes sure PULSE_SERVER names a running server; false when none could be started.
inline bool ensure_pulse_server() {
  const char* have = std::getenv("PULSE_SERVER");
  if (have && *have && run_command("pactl info >/dev/null 2>&1 && echo ok") == "ok")
    return true;
  std::string server = run_command(std::string("bash '") + TARVI_SOURCE_DIR +
                                   "/scripts/test.d/pulseaudio.sh' '" + TARVI_BUILD_DIR + "'");
  if (server.rfind("unix:", 0) != 0)
    return false;
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  return true;
}

// A null sink (and its monitor source) that lives as long as the object.
class NullSink {
public:
  NullSink(const std::string& stem, unsigned rate, unsigned channels)
      : name_(stem + "_" + std::to_string(::getpid())) {
    module_ = run_command(
        "pactl load-module module-null-sink sink_name=" + name_ + " rate=" + std::to_string(rate) +
        " channels=" + std::to_string(channels) + " sink_properties=device.description=" + name_);
  }
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;
  ~NullSink() { unload(); }

  void unload() {
    if (!module_.empty())
      run_command("pactl unload-module " + module_);
    module_.clear();
  }
  bool ok() const {
    return !module_.empty() && module_.find_first_not_of("0123456789") == std::string::npos;
  }
  const std::string& name() const { return name_; }
  std::string monitor() const { return name_ + ".monitor"; }

private:
  std::string name_;
  std::string module_;
};

} // namespace tarvi_test
