// picview thumbnail: a square PNG preview of one chart, as a file manager
// asks for it through the .thumbnailer file (host/desktop/).
#include "host/batch/output_file.h"
#include "host/cli/command.h"
#include "host/model/provenance.h"

namespace picview {
namespace {

// The freedesktop "large" size, what a file manager asks for by default.
constexpr int kDefaultThumbnailSize = 256;
// The largest square a PNG may hold, so that a size too large is refused
// before any input is read.
constexpr int kMaxThumbnailSize = 16384;
static_assert(int64_t{kMaxThumbnailSize} * kMaxThumbnailSize <= kMaxRasterPixels);
static_assert(kMaxThumbnailSize <= kMaxPixels);

struct ThumbnailArgs {
  std::string input;
  std::string output;
  int size = kDefaultThumbnailSize;
  bool force = false;
};

int RunThumbnail(const Common& common, const ThumbnailArgs& args) {
  // A name ending in .png, or in no extension (a file manager's temporary name).
  const auto format = FormatOfName(args.output);
  if (!format)
    return UsageError("a thumbnail is a PNG: " + format.error() + " (" + args.output + ")");
  if (format->value_or(Format::Png) != Format::Png)
    return UsageError("a thumbnail is a PNG, not " + args.output);
  ReadUmask();
  std::optional<OneInput> one = StartOne(common, args.input, args.force);
  if (!one) return kExitFailed;
  picview_context* context = one->context.get();
  const std::string name = DisplayName(args.input);
  // The whole frame fitted into the square, centred on the picture's own
  // white; the margin is white too. Drawn as the module reads, holding no
  // picture: only the PNG's pixels and bytes.
  RenderOptions options;
  options.format = Format::Png;
  options.size = SizeRequest{args.size, args.size};
  picview_settings settings = SettingsFor(options, nullptr);
  const std::string source = SourceName(args.input);
  settings.source_name = source.c_str();
  std::string png;
  const auto put = [](void* closure, const void* data, size_t size) {
    static_cast<std::string*>(closure)->append(static_cast<const char*>(data), size);
    return 0;
  };
  if (picview_render(context, one->bytes.data(), one->bytes.size(), &settings, put, &png) !=
      PICVIEW_OK) {
    Problem(name, picview_error_message(context));
    return kExitFailed;
  }
  if (auto written = WriteWhole(args.output, png); !written) {
    Problem(name, written.error());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

Command AddThumbnailCommand(CLI::App& app) {
  auto args = std::make_shared<ThumbnailArgs>();
  CLI::App* t = app.add_subcommand("thumbnail", "Write a square PNG preview of a chart");
  t->add_option("input", args->input, "A Lotus PIC file, or - for stdin")->required();
  t->add_option("output", args->output, "The PNG to write, or - for stdout")->required();
  t->add_option("-s,--size", args->size, "Width and height in pixels")
      ->capture_default_str()
      ->check(CLI::Range(1, kMaxThumbnailSize));
  t->add_flag("--force", args->force, "Read an input that does not look like a Lotus PIC file");
  t->footer(
      "Examples:\n"
      "  picview thumbnail chart.pic chart.png\n"
      "  picview thumbnail -s 128 chart.pic ~/.cache/thumbnails/normal/HASH.png\n"
      "\nA file that is not a Lotus PIC chart is refused: exit status 1, nothing written.");
  return {t, [args](const Common& common) { return RunThumbnail(common, *args); }};
}

}  // namespace picview
