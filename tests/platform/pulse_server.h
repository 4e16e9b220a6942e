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

// A module loaded into the server for as long as the object lives.
class PulseModule {
public:
  explicit PulseModule(const std::string& load_arguments)
      : index_(run_command("pactl load-module " + load_arguments)) {}
  PulseModule(const PulseModule&) = delete;
  PulseModule& operator=(const PulseModule&) = delete;
  ~PulseModule() { unload(); }

  void unload() {
    if (!index_.empty())
      run_command("pactl unload-module " + index_);
    index_.clear();
  }
  // pactl answers a loaded module with its index, and anything else with an error text.
  bool ok() const {
    return !index_.empty() && index_.find_first_not_of("0123456789") == std::string::npos;
  }

private:
  std::string index_;
};

// A null sink (and its monitor source) that lives as long as the object.
class NullSink {
public:
  NullSink(const std::string& stem, unsigned rate, unsigned channels)
      : name_(stem + "_" + std::to_string(::getpid())),
        module_("module-null-sink sink_name=" + name_ + " rate=" + std::to_string(rate) +
                " channels=" + std::to_string(channels) +
                " sink_properties=device.description=" + name_) {}

  void unload() { module_.unload(); }
  bool ok() const { return module_.ok(); }
  const std::string& name() const { return name_; }
  std::string monitor() const { return name_ + ".monitor"; }

private:
  std::string name_;
  PulseModule module_;
};

// A null source: it sends what its clock has made since it last woke, which ends anywhere.
class NullSource {
public:
  explicit NullSource(const std::string& stem)
      : name_(stem + "_" + std::to_string(::getpid())),
        module_("module-null-source source_name=" + name_ + " rate=48000 channels=1") {}

  bool ok() const { return module_.ok(); }
  const std::string& name() const { return name_; }

private:
  std::string name_;
  PulseModule module_;
};

} // namespace tarvi_test
