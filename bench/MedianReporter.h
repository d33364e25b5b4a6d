// A console reporter that also keeps the time of every benchmark (with repetitions, the
// median), for the tables the benchmark programs print after the usual one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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
  // `ms` in copy limits of `args`, as a table's cell; a dash where the filter left out the
  // copies of those arguments, which the tables then cannot measure against.
  static std::string RatioCell(const std::map<std::string, double>& limits,
                               const std::string& args, double ms) {
    const auto limit = limits.find(args);
    if (limit == limits.end()) return "-";
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.2f", ms / limit->second);
    return cell;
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
