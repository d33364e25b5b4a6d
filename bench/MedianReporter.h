// A console reporter that also keeps the time of every benchmark (with repetitions, the
// median), for the tables the benchmark programs print after the usual one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vesperine::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  struct Time {
    std::string name;  // without the BM_ prefix
    std::string args;  // "3840/2160", and so on
    double ms;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_.push_back({run.run_name.function_name.substr(3), run.run_name.args,
                        run.GetAdjustedRealTime()});
    }
  }

 protected:
  // The copy limit of every argument list: the faster of Memcpy and StreamingCopy.
  std::map<std::string, double> CopyLimits() const {
    std::map<std::string, double> limits;
    for (const Time& t : times_) {
      if (t.name != "Memcpy" && t.name != "StreamingCopy") continue;
      auto [limit, first] = limits.emplace(t.args, t.ms);
      if (!first) limit->second = std::min(limit->second, t.ms);
    }
    return limits;
  }
  // The time of one benchmark for every argument list.
  std::map<std::string, double> TimesOf(const std::string& name) const {
    std::map<std::string, double> times;
    for (const Time& t : times_)
      if (t.name == name) times[t.args] = t.ms;
    return times;
  }

  std::vector<Time> times_;
};

}  // namespace vesperine::bench
