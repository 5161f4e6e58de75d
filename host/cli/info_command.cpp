// picview info: the module's answers to its information queries and a check
// of its routine table.
#include <cstdio>
#include <cstring>

#include "host/cli/command.h"
#include "interface/filter_info.h"

namespace picview {
namespace {

// A format id's name, as the module's own table gives it.
const char* FormatName(uint16_t id) {
  // The first entry with the id wins. An id missing from the table still gets a text, so the list
  // of format ids prints whole.
  for (const FormatEntry& entry : FormatTable)
    if (entry.formatId == id) return entry.name;
  return "a format picview does not know";
}

// One refused query does not end the run: problems counts it and the later ones are still asked.
// Only a module that cannot be loaded returns early.
int RunInfo(const Common& common) {
  const std::shared_ptr<const Module> module = LoadModuleOrReport(common);
  if (!module) return kExitFailed;
  const EntryPoints& api = module->api();
  std::printf("module: %s%s\n", Escaped(module->path()).c_str(),
              module->viaTable() ? " (entry points from its routine table)" : "");
  struct Query {
    uint32_t id;
    const char* what;
    int width;            // bytes of a single value; 0 for a text
    const char* meaning;  // after the value
  };
  // The values without a meaning of their own are fixed by the module's interface.
  constexpr const char* kFixed = "(a fixed value of the interface)";
  // The order matters: the format count must come before the format ids, since its answer, kept in
  // formats, bounds the loop that prints them.
  const Query queries[] = {
      {InfoSavedDataSize, "saved data size", 2, "(bytes VwGetData and VwSetData copy)"},
      {InfoRoutineTableOffset, "routine table offset", 2,
       "(bytes into FilterProc where the output routines start)"},
      {InfoValue3, "value 3", 2, kFixed},
      {InfoValue4, "value 4", 2, kFixed},
      {InfoValue5, "value 5", 2, kFixed},
      {InfoFormatCount, "formats", 2, "(formats the module reads)"},
      {InfoFormatIds, "format ids", 2, nullptr},  // each with its name,
      {InfoBuildDate, "build date", 0, "(when the module was built)"},
      {InfoBuildTime, "build time", 0, "(when the module was built)"},
      {InfoValue10, "value 10", 2, kFixed},
      {InfoValue11, "value 11", 2, kFixed},
      {InfoValue12, "value 12", 4, kFixed},
      {InfoValue13, "value 13", 4, kFixed},
  };
  uint16_t formats = 0;
  int problems = 0;
  for (const Query& q : queries) {
    // A fresh zeroed buffer for each query, so a short answer is followed by zeros and not by what
    // the query before left there.
    alignas(8) uint8_t area[64] = {};
    const int16_t known = api.GetInfo(area, q.id);
    std::printf("info %2u %-22s ", q.id, (std::string(q.what) + ":").c_str());
    // Only 1 counts as an answer. If the format count is refused, formats stays 0 and the ids
    // query lists nothing.
    if (known != 1) {
      std::printf("not answered\n");
      ++problems;
      continue;
    }
    if (q.width == 0) {
      // The length is bounded, so a text that fills its field without a closing zero still ends at
      // kBuildDateSize bytes.
      std::printf("%.*s", static_cast<int>(strnlen(reinterpret_cast<char*>(area), kBuildDateSize)),
                  reinterpret_cast<char*>(area));
    } else if (q.id == InfoFormatIds) {
      // 32 ids of two bytes fill the 64-byte area exactly: i = 31 reads bytes 62 and 63. A larger
      // count is cut there.
      for (uint16_t i = 0; i < formats && i < 32; ++i) {
        uint16_t v;
        std::memcpy(&v, area + 2 * i, 2);
        std::printf("%s%u (%s)", i ? ", " : "", v, FormatName(v));
      }
    } else if (q.width == 2) {
      uint16_t v;
      std::memcpy(&v, area, 2);
      if (q.id == InfoFormatCount) formats = v;
      std::printf("%u", v);
    } else {
      uint32_t v;
      std::memcpy(&v, area, 4);
      std::printf("0x%08X", v);
    }
    if (q.meaning != nullptr) std::printf(" %s", q.meaning);
    std::printf("\n");
  }
  uint8_t unknown[64] = {};
  // Both ids must return 0. Id 0 is asked only once the id past the last has been refused.
  const bool quiet = api.GetInfo(unknown, InfoIdLast + 1) == 0 && api.GetInfo(unknown, 0) == 0;
  std::printf("unknown ids 0 and 14:        %s\n", quiet ? "refused" : "answered (unexpected)");
  if (!quiet) ++problems;
  const std::vector<std::string> table = module->CheckRoutineTable();
  if (table.empty()) {
    std::printf("routine table:               ok (versions 18, 19, 21, 22, 65535)\n");
  } else {
    std::printf("routine table:               %zu problems\n", table.size());
    for (const std::string& p : table) std::printf("  %s\n", p.c_str());
  }
  // The sum is taken before the comparison: one unanswered query and two table problems make 3 >
  // 0, so kExitFailed.
  return problems + static_cast<int>(table.size()) > 0 ? kExitFailed : kExitOk;
}

}  // namespace

// The command has no options of its own, so RunInfo is handed over directly, with no closure
// around it.
Command AddInfoCommand(CLI::App& app) {
  CLI::App* info =
      app.add_subcommand("info", "Show the module's answers to its information queries");
  info->footer("Example:\n  picview info --module build/native/lib/libpicfilter.so");
  return {info, RunInfo};
}

}  // namespace picview
