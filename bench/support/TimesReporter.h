// The console report, keeping each benchmark's time by name for a closing table: a single run's
// time, or the median of repetitions when they are asked for. The time is the CPU time of the
// benchmark's thread (other load on a shared machine does not count), or the time a benchmark
// measured itself (manual time).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace benchsupport {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            std::string name = run.benchmark_name();
            if (run.run_type == Run::RT_Aggregate) {
                const std::string suffix = "_" + run.aggregate_name;
                if (run.aggregate_name != "median" || name.size() < suffix.size())
                    continue;
                name.resize(name.size() - suffix.size());
                medians_[name] = TimeOfRun(run);
            } else {
                times_[name] = TimeOfRun(run);
            }
        }
    }

protected:
    static double TimeOfRun(const Run& run)
    {
        const bool manual = run.run_name.time_type.find("manual") != std::string::npos;
        return manual ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }

    // The time of a benchmark by its full name; false when it did not run.
    bool TimeOf(const std::string& name, double* time) const
    {
        auto median = medians_.find(name);
        if (median != medians_.end()) {
            *time = median->second;
            return true;
        }
        auto single = times_.find(name);
        if (single == times_.end())
            return false;
        *time = single->second;
        return true;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

}  // namespace benchsupport
