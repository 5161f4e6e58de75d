// Fuzz target for picview's drawing: any bytes as a file, read by the module
// as picview loads it (the built shared library) and drawn by picview's
// renderer part by part as the module sends it, as picview render does: as a
// PNG (80 to 2,000 pixels wide, chosen by the input's size), as SVG with
// text as text and with text as glyph outlines, and as a PDF. Text of any
// size the file can give takes the outline path once it is large on the page.
// The input is the file itself, so real charts and their mutations are the
// corpus.
//
// Checked: the module and the host stay within their memory (AddressSanitizer),
// every stream reaches its end break, every object is measured for lying off
// the page (and no more are told than the bound), and every picture the
// module describes is drawn: whatever the file holds, the renderer gives a
// whole PNG, SVG and PDF, both SVGs well-formed XML whether the text is read
// as CP437 or as UTF-8 (where the bytes need not be).
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/driver.h"
#include "host/drive/source.h"
#include "host/model/extent.h"
#include "host/model/picture.h"
#include "host/render/png_writer.h"
#include "host/render/renderer.h"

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

bool WellFormed(const std::string& xml) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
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
  constexpr int kWidths[] = {80, 640, 2000};
  const int width = kWidths[size % 3];
  struct Output {
    picview::Format format;
    bool textAsPaths;
    std::string_view signature;
  };
  for (const Output& out :
       {Output{picview::Format::Png, false, "\x89PNG"},
        Output{picview::Format::Svg, false, "<?xml"}, Output{picview::Format::Svg, true, "<?xml"},
        Output{picview::Format::Pdf, false, "%PDF-"}}) {
    picview::RenderOptions options;
    options.format = out.format;
    options.textAsPaths = out.textAsPaths;
    options.size.width = out.format == picview::Format::Png ? width : 80;
    const bool ownSvg = out.format == picview::Format::Svg;  // text or outlines
    if (ownSvg) options.encoding = size % 2 ? "UTF-8" : "CP437";
    std::string head;   // the output's first bytes; the rest is only counted
    std::string whole;  // all of an SVG, to parse
    size_t written = 0;
    picview::PageRenderer renderer(options, [&](std::string_view bytes) {
      if (head.size() < 8) head.append(bytes.substr(0, 8 - head.size()));
      if (ownSvg) whole.append(bytes);
      written += bytes.size();
      return true;
    });
    auto source = picview::Source::FromBytes("input", std::vector<uint8_t>(data, data + size));
    // Every object measured for lying off the page, as picview render does.
    auto codec = picview::TextCodec::Open(options.encoding);
    if (!codec) Broken("codec", codec.error());
    size_t off = 0;
    picview::OffPageWatch watch([&](const picview::OffPage&) { ++off; }, &renderer);
    picview::PictureBuilder builder(watch, **codec);
    picview::DriveOptions drive;
    drive.stopEvery = static_cast<int>(size % 5);  // also through the stop-and-resume path
    const auto driven = picview::Drive(module, *source, builder, drive);
    if (!driven) Broken("drive", driven.error());
    if (off > picview::kMaxOffPageTold) Broken("extent", "more objects told than the bound");
    if (auto done = renderer.Finish(); !done) Broken("render", done.error());
    if (head.compare(0, out.signature.size(), out.signature) != 0 || written == 0)
      Broken("render", "the output does not begin as it should");
    if (ownSvg && !WellFormed(whole)) Broken("render", "the SVG is not well-formed XML");
  }
  return 0;
}
