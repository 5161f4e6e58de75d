// Module throughput per opcode mix against the limit loop for the same work,
// in one run; ends with one line per mix: "ratio MIX VALUE", the module's time
// over the limit's, each the fastest of its repetitions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "bench/workload.h"

namespace {

struct Case {
  Picture picture;
  std::unique_ptr<MemoryFile> file;
  std::unique_ptr<ModuleStream> stream;
  CallCounts calls;
  std::unique_ptr<LimitLoop> limit;
};

void SetRates(benchmark::State& state, const Case& c) {
  const auto rate = [&](uint64_t perPicture) {
    return benchmark::Counter(static_cast<double>(perPicture) * state.iterations(),
                              benchmark::Counter::kIsRate);
  };
  state.SetBytesProcessed(static_cast<int64_t>(c.picture.bytes.size()) * state.iterations());
  state.counters["objects"] = rate(c.calls.objects);
  state.counters["records"] = rate(c.picture.records);
  state.counters["calls"] = rate(c.calls.Total());
}

void ModuleBench(benchmark::State& state, Case* c) {
  for (auto _ : state) {
    c->stream->ReadPicture();
    benchmark::ClobberMemory();
  }
  SetRates(state, *c);
}

void LimitBench(benchmark::State& state, Case* c) {
  for (auto _ : state) benchmark::DoNotOptimize(c->limit->Run());
  SetRates(state, *c);
}

double Fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Keeps the fastest CPU time per iteration of every benchmark it reports: of
// its repetitions, or their "min" when only aggregates are reported.
class FastestReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that logs stay plain.
  FastestReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      const double t = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto [it, added] = fastest.try_emplace(run.run_name.function_name, t);
      if (!added && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> fastest;  // seconds per picture
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  size_t pictureBytes = 4u << 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--picture_bytes=")) {
      pictureBytes = std::strtoull(arg.c_str() + 16, nullptr, 10);
    } else {
      std::fprintf(stderr, "picfilter_bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  std::vector<std::unique_ptr<Case>> cases;
  try {
    for (const Mix& mix : kMixes) {
      auto c = std::make_unique<Case>();
      c->picture = MakePicture(mix.name, pictureBytes, PICFILTER_CORPUS_DIR);
      c->file = std::make_unique<MemoryFile>(c->picture.bytes);
      c->stream = std::make_unique<ModuleStream>(*c->file);
      c->calls = c->stream->CountCalls();
      c->limit = std::make_unique<LimitLoop>(*c->file, c->stream->Proc(), c->calls);
      const std::string name(mix.name);
      benchmark::RegisterBenchmark(("module/" + name).c_str(), ModuleBench, c.get())
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", Fastest);
      benchmark::RegisterBenchmark(("limit/" + name).c_str(), LimitBench, c.get())
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", Fastest);
      cases.push_back(std::move(c));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picfilter_bench: %s\n", e.what());
    return 1;
  }

  FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The fastest repetitions side by side, then the ratio lines, last.
  std::printf("\n%-8s %12s %14s %14s %12s %10s\n", "mix", "module_MB/s", "module_Mobj/s",
              "module_Mrec/s", "limit_MB/s", "module_ms");
  std::vector<std::pair<std::string, double>> ratios;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name(kMixes[i].name);
    const auto module = reporter.fastest.find("module/" + name);
    const auto limit = reporter.fastest.find("limit/" + name);
    if (module == reporter.fastest.end() || limit == reporter.fastest.end()) continue;
    const Case& c = *cases[i];
    const double bytes = static_cast<double>(c.picture.bytes.size());
    const double perSecond = 1e-6 / module->second;
    std::printf("%-8s %12.1f %14.2f %14.2f %12.1f %10.3f\n", name.c_str(), bytes * perSecond,
                static_cast<double>(c.calls.objects) * perSecond,
                static_cast<double>(c.picture.records) * perSecond, bytes / limit->second / 1e6,
                module->second * 1e3);
    ratios.emplace_back(name, module->second / limit->second);
  }
  for (const auto& [name, ratio] : ratios) std::printf("ratio %s %.2f\n", name.c_str(), ratio);
  return 0;
}
