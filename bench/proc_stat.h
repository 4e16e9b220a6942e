#pragma once
// What the benches read of the kernel's process figures: the load average and, per thread of a
// process, its name and processor time.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvi_bench {

// The one-minute load average.
inline double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

struct TaskTime {
  std::filesystem::path dir; // /proc/PID/task/TID
  std::string name;
  uint64_t user_ticks = 0, system_ticks = 0; // in sysconf(_SC_CLK_TCK) ticks
};

// Every thread of process `pid` (0: this one); a thread that ended while being read is left out.
inline std::vector<TaskTime> task_times(pid_t pid = 0) {
  std::vector<TaskTime> out;
  const std::filesystem::path tasks =
      std::filesystem::path("/proc") / (pid ? std::to_string(pid) : "self") / "task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "stat");
    std::string line;
    std::getline(in, line);
    // The name is between the first '(' and the last ')', and may hold either.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
      continue;
    TaskTime t{task.path(), line.substr(open + 1, close - open - 1)};
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14)
        t.user_ticks = std::stoull(field);
      if (i == 15)
        t.system_ticks = std::stoull(field);
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Per thread name, summed over the threads of that name: processor time in clock ticks (user,
// system), the scheduler's exact run time, and the context switches (wake-ups) so far.
struct ThreadUse {
  double user = 0, system = 0, switches = 0;
  double run_ns = 0;
  int threads = 0;
};
using ThreadUses = std::map<std::string, ThreadUse>;

// Of process `pid` (0: this one).
inline ThreadUses thread_use(pid_t pid = 0) {
  ThreadUses out;
  for (const TaskTime& t : task_times(pid)) {
    double run_ns = 0;
    std::ifstream schedstat(t.dir / "schedstat");
    schedstat >> run_ns;
    double switches = 0;
    std::ifstream status(t.dir / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        switches += std::stod(line.substr(line.find(':') + 1));
    ThreadUse& u = out[t.name];
    u.user += double(t.user_ticks);
    u.system += double(t.system_ticks);
    u.switches += switches;
    u.run_ns += run_ns;
    u.threads += 1;
  }
  return out;
}

// What each name used between two readings; a thread that ended in between takes its time
// with it.
inline ThreadUses used_between(const ThreadUses& before, const ThreadUses& after) {
  ThreadUses out;
  for (const auto& [name, u] : after) {
    const auto was = before.find(name);
    const ThreadUse b = was == before.end() ? ThreadUse{} : was->second;
    out[name] = {u.user - b.user, u.system - b.system, u.switches - b.switches, u.run_ns - b.run_ns,
                 u.threads};
  }
  return out;
}

} // namespace tarvi_bench
