#include "host/command.h"

#include <cstdio>

namespace picview {

std::shared_ptr<const Module> LoadModuleOrReport(const Common& common) {
  auto module = Module::Load(LocateModule(common.module), common.viaTable);
  if (!module) {
    std::fprintf(stderr, "picview: %s\n", module.error().c_str());
    return nullptr;
  }
  return *module;
}

void Problem(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "picview: %s: %s\n", file.c_str(), reason.c_str());
}

int UsageError(const std::string& why) {
  std::fprintf(stderr, "picview: %s\n", why.c_str());
  return kExitUsage;
}

std::string DisplayName(const std::string& path) {
  return path == "-" ? "(stdin)" : path;
}

Expected<Opened> OpenInput(const std::string& path, bool force, Outcome& outcome) {
  auto source = Source::Open(path);
  if (!source) {
    outcome = Outcome::Failed;
    return Failure{source.error()};
  }
  Opened o{std::move(*source), Recognised::Other};
  o.kind = Recognise(*o.source);
  if (!o.source->error().empty()) {
    outcome = Outcome::Failed;
    return Failure{o.source->error()};
  }
  if ((o.kind == Recognised::Empty || o.kind == Recognised::Other) && !force) {
    outcome = Outcome::Refused;
    std::string reason = RefusalReason(o.kind);
    if (o.kind == Recognised::Other) reason += " (--force reads it anyway)";
    return Failure{reason};
  }
  return o;
}

}  // namespace picview
