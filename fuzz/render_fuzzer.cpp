// Fuzz target for picview's drawing: any bytes as a file, read by the module
// as picview loads it (the built shared library) and drawn by picview's
// renderer into memory, as a small PNG and as SVG. The input is the file
// itself, so real charts and their mutations are the corpus.
//
// Checked: the module and the host stay within their memory (AddressSanitizer),
// every stream reaches its end break, and every picture the module describes
// is drawn: whatever the file holds, the renderer gives a whole PNG and SVG.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/driver.h"
#include "host/picture.h"
#include "host/renderer.h"
#include "host/source.h"

namespace {

[[noreturn]] void Broken(const char* what, const std::string& why) {
  std::fprintf(stderr, "render_fuzzer: %s: %s\n", what, why.c_str());
  std::abort();
}

const picview::Module& LoadedModule() {
  static const std::shared_ptr<const picview::Module> module = [] {
    auto loaded = picview::Module::Load(PICFILTER_MODULE_PATH, false);
    if (!loaded) Broken("module", loaded.error());
    picview::PrepareFonts();
    return *loaded;
  }();
  return *module;
}

}  // namespace

// Fontconfig, as pango drives it, keeps font patterns it never frees; only
// leaks with those libraries on their allocation stack are let pass.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n";
}

extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const picview::Module& module = LoadedModule();
  auto source = picview::Source::FromBytes("input", std::vector<uint8_t>(data, data + size));
  picview::PictureBuilder builder;
  picview::DriveOptions drive;
  drive.stopEvery = static_cast<int>(size % 5);  // also through the stop-and-resume path
  const auto driven = picview::Drive(module, *source, builder, drive);
  if (!driven) Broken("drive", driven.error());

  for (picview::Format format : {picview::Format::Png, picview::Format::Svg}) {
    picview::RenderOptions options;
    options.format = format;
    options.size.width = 80;
    const auto rendered = picview::Render(builder.picture(), options);
    if (!rendered) Broken("render", rendered.error());
    const std::string_view signature = format == picview::Format::Png ? "\x89PNG" : "<?xml";
    if (rendered->bytes.compare(0, signature.size(), signature) != 0)
      Broken("render", "the output does not begin as it should");
  }
  return 0;
}
