#include "host/render/text_layout.h"

#include <cairo-ft.h>
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "host/model/text_style.h"
#include "host/render/text_face.h"

namespace picview {

namespace {

double Clamp(double v) {
  return std::clamp(v, -kCoordLimit, kCoordLimit);
}

bool faceMadeCurrent = false;

// The face's file, mapped once for the process.
hb_blob_t* FaceBytes() {
  static hb_blob_t* const bytes =
      *kTextFaceFile == '\0' ? nullptr : hb_blob_create_from_file_or_fail(kTextFaceFile);
  return bytes;
}

// The face at kOutlineEm as cairo draws its outlines, from the same file and
// with the same options as pango's font of it, so outlines come out alike.
cairo_scaled_font_t* FaceOutlines() {
  static cairo_scaled_font_t* const font = []() -> cairo_scaled_font_t* {
    unsigned size = 0;
    const char* data = FaceBytes() ? hb_blob_get_data(FaceBytes(), &size) : nullptr;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (!data || FT_Init_FreeType(&library) != 0) return nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data),
                           static_cast<FT_Long>(size), 0, &face) != 0)
      return nullptr;
    // FreeType's face and cairo's are kept for the process, as pango keeps
    // its fonts.
    cairo_font_face_t* outlines = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_matrix_t matrix, ctm;
    cairo_matrix_init_scale(&matrix, kOutlineEm, kOutlineEm);
    cairo_matrix_init_identity(&ctm);
    cairo_scaled_font_t* scaled =
        cairo_scaled_font_create(outlines, &matrix, &ctm, TextFontOptions().get());
    cairo_font_face_destroy(outlines);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return nullptr;
    return scaled;
  }();
  return font;
}

// The face as HarfBuzz shapes it, made once for the process: each layout
// shapes with a shaper of its own that shares it.
const FaceShaper* TheFaceShaper() {
  static const std::unique_ptr<FaceShaper> shaper =
      FaceBytes() ? FaceShaper::Open(FaceBytes(), kTextFace) : nullptr;
  return shaper.get();
}

constexpr const char* kNoFont = "no serif font found";
std::string moduleProblem;  // why the module did not load

// The whole layout's module, looked for from the program or library that
// holds this code: in the build tree, the module sits in lib/ beside bin/;
// installed, in picview's own folder below the library directory.
void* WholeLayoutModule() {
  static void* const module = [] {
    namespace fs = std::filesystem;
    std::vector<fs::path> dirs;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&WholeLayoutModule), &info) != 0 && info.dli_fname &&
        *info.dli_fname != '\0')
      dirs.push_back(fs::path(info.dli_fname).parent_path());
    std::error_code ec;
    if (const fs::path exe = fs::read_symlink("/proc/self/exe", ec); !ec)
      dirs.push_back(exe.parent_path());
    void* handle = nullptr;
    for (const fs::path& dir : dirs)
      for (const fs::path& at :
           {dir, dir.parent_path() / "lib", dir / fs::path(PICVIEW_MODULE_DIR).filename(),
            dir.parent_path() / PICVIEW_MODULE_DIR}) {
        const fs::path file = at / PICVIEW_WHOLE_LAYOUT_FILE_NAME;
        if (!handle && fs::exists(file, ec)) {
          handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
          if (!handle) moduleProblem = dlerror();
        }
      }
    if (!handle && moduleProblem.empty())
      moduleProblem = std::string(PICVIEW_WHOLE_LAYOUT_FILE_NAME) + ": not found";
    return handle;
  }();
  return module;
}

}  // namespace

void MakeTextFaceCurrent() {
  faceMadeCurrent = true;
}

void PrepareWholeLayout() {
  void* module = WholeLayoutModule();
  if (auto prepare =
          module ? reinterpret_cast<PrepareWholeLayoutFn>(dlsym(module, kPrepareWholeLayout))
                 : nullptr)
    prepare(kTextFaceFile, faceMadeCurrent);
}

TextLayout::TextLayout(const PageGeometry& page, double deviceScale)
    : page_(page), deviceScale_(deviceScale) {}

TextLayout::~TextLayout() = default;

Expected<std::unique_ptr<TextLayout>> TextLayout::Create(const PageGeometry& page,
                                                         double deviceScale, TextSetting setting) {
  std::unique_ptr<TextLayout> t(new TextLayout(page, deviceScale));
  // Unbounded: cairo leaves out of a path the glyphs whose origin lies more
  // than ten ems outside its surface, which a small one would make of every
  // glyph past the tenth em of a text.
  t->scratchSurface_.reset(cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr));
  t->scratch_.reset(cairo_create(t->scratchSurface_.get()));
  if (TheFaceShaper() && setting == TextSetting::FaceFirst) t->shaper_ = TheFaceShaper()->Another();
  if (t->shaper_) {
    // A font height names the character cell, ascent and descent together.
    t->emPerCell_ = kOutlineEm * kSubUnits / (t->shaper_->ascent() + t->shaper_->descent());
    return t;
  }
  WholeLayout* whole = t->Whole();
  if (!whole) return Failure{t->problem_};
  const WholeLayout::Line line = whole->Lay("");
  if (line.cell <= 0) return Failure{kNoFont};
  t->emPerCell_ = kOutlineEm * kSubUnits / line.cell;
  return t;
}

WholeLayout* TextLayout::Whole() {
  if (whole_) return whole_.get();
  void* module = WholeLayoutModule();
  auto create =
      module ? reinterpret_cast<NewWholeLayoutFn>(dlsym(module, kNewWholeLayout)) : nullptr;
  if (create) whole_.reset(create(kTextFaceFile, faceMadeCurrent));
  if (!whole_ && problem_.empty())
    problem_ = "cannot load the text layout for characters the text face lacks: " +
               (module ? std::string(kNewWholeLayout) + " is missing" : moduleProblem);
  return whole_.get();
}

Point PagePixels(const PageGeometry& page, Point p) {
  return {Clamp(page.offsetX + (p.x - page.frameLeft) * page.scale),
          Clamp(page.offsetY + (page.frameTop - p.y) * page.scale)};
}

const LaidText& TextLayout::Lay(const TextOp& text, std::string utf8) {
  LaidText& laid = laid_;
  laid.utf8 = std::move(utf8);
  laid.shaped = nullptr;
  laid.whole = nullptr;
  if (shaper_)
    if (std::optional<ShapedText> shaped = shaper_->Shape(laid.utf8)) {
      shaped_ = std::move(*shaped);
      laid.shaped = &shaped_;
    }
  // The logical box and the baseline, in sub-units: one line, its height
  // the face's, from its start at 0 to its last advance.
  WholeLayout::Line line;
  if (laid.shaped) {
    line.width = laid.shaped->width;
    line.height = shaper_->ascent() + shaper_->descent();
    line.baseline = shaper_->ascent();
  } else if (WholeLayout* whole = Whole()) {
    line = whole->Lay(laid.utf8);
    if (line.cell > 0) {
      laid.whole = whole;
      // A font height names the character cell, ascent and descent together.
      emPerCell_ = kOutlineEm * kSubUnits / line.cell;
    }
  }
  if (!laid.shaped && !laid.whole && problem_.empty()) problem_ = kNoFont;
  const double em = TextCellUnits(text) * emPerCell_;  // picture units
  laid.large = em * page_.scale * deviceScale_ > kMaxGlyphEm;
  laid.em = kOutlineEm;

  const Point anchor = PagePixels(page_, text.anchor);
  cairo_matrix_init_translate(&laid.toPixels, anchor.x, anchor.y);
  cairo_matrix_rotate(&laid.toPixels, TextRotationDegrees(text.escapement) * M_PI / 180.0);
  const double unit = page_.scale * em / kOutlineEm;  // pixels per layout unit
  cairo_matrix_scale(&laid.toPixels, unit, unit);

  laid.width = line.width / double(kSubUnits);
  laid.height = line.height / double(kSubUnits);
  // Alignment applies in the text's own frame.
  const TextAlignment align = DecodeAlignment(text.alignment);
  double dx = 0;
  if (align.anchor == TextAnchor::Middle)
    dx = laid.width / 2;
  else if (align.anchor == TextAnchor::End)
    dx = laid.width;
  double dy = 0;
  if (align.baseline == TextBaseline::Alphabetic)
    dy = line.baseline / double(kSubUnits);
  else if (align.baseline == TextBaseline::Bottom)
    dy = laid.height;
  laid.left = -dx;
  laid.top = -dy;
  laid.originX = laid.left - line.x / double(kSubUnits);
  laid.originY = laid.top - line.y / double(kSubUnits);
  return laid;
}

TextPlacement TextLayout::Placement(const LaidText& laid) const {
  TextPlacement placed;
  placed.text = laid.utf8;
  const double xs[4] = {laid.left, laid.left + laid.width, laid.left + laid.width, laid.left};
  const double ys[4] = {laid.top, laid.top, laid.top + laid.height, laid.top + laid.height};
  for (int i = 0; i < 4; ++i) {
    double x = xs[i], y = ys[i];
    cairo_matrix_transform_point(&laid.toPixels, &x, &y);
    placed.corners[i] = {x, y};
  }
  double bx = 1, by = 0;
  cairo_matrix_transform_distance(&laid.toPixels, &bx, &by);
  const double len = std::hypot(bx, by);
  placed.baseline = {bx / len, by / len};
  return placed;
}

OutlinePath TextLayout::Outline(const LaidText& laid) {
  cairo_t* scratch = scratch_.get();
  cairo_new_path(scratch);
  cairo_move_to(scratch, laid.originX, laid.originY);
  if (laid.shaped)
    ShapedPath(laid);
  else if (laid.whole)
    laid.whole->Path(scratch);
  Owned<cairo_path_t> path(cairo_copy_path(scratch));
  cairo_new_path(scratch);
  OutlinePath out;
  if (path->status != CAIRO_STATUS_SUCCESS) return out;

  cairo_path_data_t* data = path->data;
  const int size = path->num_data;
  for (int i = 0; i < size; i += data[i].header.length)
    for (int k = 1; k < data[i].header.length; ++k) {
      auto& p = data[i + k].point;
      cairo_matrix_transform_point(&laid.toPixels, &p.x, &p.y);
      p.x = Clamp(p.x), p.y = Clamp(p.y);
    }
  const double right = page_.width, bottom = page_.height;
  for (int start = 0; start < size;) {
    int end = start;
    double x0 = kCoordLimit, y0 = kCoordLimit, x1 = -kCoordLimit, y1 = -kCoordLimit;
    do {
      for (int k = 1; k < data[end].header.length; ++k) {
        const auto& p = data[end + k].point;
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
      }
      end += data[end].header.length;
    } while (end < size && data[end].header.type != CAIRO_PATH_MOVE_TO);
    if (x1 >= 0 && y1 >= 0 && x0 <= right && y0 <= bottom)
      out.data.insert(out.data.end(), data + start, data + end);
    start = end;
  }
  return out;
}

hb_face_t* TextLayout::OneFace(hb_face_t* face) const {
  for (const Owned<hb_face_t>& known : faces_)
    if (known.get() == face) return face;
  Owned<hb_blob_t> blob(hb_face_reference_blob(face));
  unsigned size = 0;
  const char* bytes = hb_blob_get_data(blob.get(), &size);
  for (const Owned<hb_face_t>& known : faces_) {
    Owned<hb_blob_t> other(hb_face_reference_blob(known.get()));
    unsigned otherSize = 0;
    const char* otherBytes = hb_blob_get_data(other.get(), &otherSize);
    if (size == otherSize && hb_face_get_index(face) == hb_face_get_index(known.get()) &&
        std::memcmp(bytes, otherBytes, size) == 0)
      return known.get();
  }
  faces_.emplace_back(hb_face_reference(face));
  return face;
}

// Placed from the current point as pango's renderer places a line's glyphs,
// step by step in the same arithmetic, so the path is the same to the bit.
void TextLayout::ShapedPath(const LaidText& laid) {
  cairo_t* scratch = scratch_.get();
  cairo_scaled_font_t* font = FaceOutlines();
  if (!font) {
    if (problem_.empty()) problem_ = std::string("cannot read the outlines of ") + kTextFaceFile;
    return;
  }
  double x0 = 0, y0 = 0;
  cairo_get_current_point(scratch, &x0, &y0);
  const double baseY = y0 + shaper_->ascent() / double(kSubUnits);
  std::vector<cairo_glyph_t> glyphs;
  int runX = 0;
  for (const ShapedRun& run : laid.shaped->runs) {
    const double baseX = x0 + runX / double(kSubUnits);
    int x = 0;
    glyphs.clear();
    for (const ShapedGlyph& g : run.glyphs) {
      if (g.id != FaceShaper::kInvisible)
        glyphs.push_back({g.id, baseX + (x + g.xOffset) / double(kSubUnits),
                          g.yOffset == 0 ? baseY : baseY + g.yOffset / double(kSubUnits)});
      x += g.advance;
    }
    runX += x;
    cairo_set_scaled_font(scratch, font);
    cairo_glyph_path(scratch, glyphs.data(), static_cast<int>(glyphs.size()));
  }
  // Back where it started, as pango leaves it.
  cairo_move_to(scratch, x0, y0);
}

std::vector<GlyphRun> TextLayout::ShapedRuns(const LaidText& laid) const {
  std::vector<GlyphRun> runs;
  const std::string& utf8 = laid.utf8;
  const int baseline = shaper_->ascent();
  int x = 0;
  for (const ShapedRun& run : laid.shaped->runs) {
    GlyphRun out;
    out.face.reset(hb_face_reference(OneFace(shaper_->face())));
    out.em = laid.em;
    // A cluster's text runs from its start to the next cluster's start.
    std::vector<uint32_t> starts;
    for (const ShapedGlyph& g : run.glyphs) starts.push_back(g.cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
      const ShapedGlyph& g = run.glyphs[i];
      const bool first = i == 0 || run.glyphs[i - 1].cluster != g.cluster;
      if (g.id != FaceShaper::kInvisible) {
        PlacedGlyph placed{g.id, laid.originX + (x + g.xOffset) / double(kSubUnits),
                           laid.originY + (baseline + g.yOffset) / double(kSubUnits), "",
                           g.advance / double(kSubUnits)};
        if (first) {
          const auto next = std::upper_bound(starts.begin(), starts.end(), g.cluster);
          const uint32_t to = next == starts.end() ? run.end : *next;
          if (to <= utf8.size() && g.cluster < to)
            placed.text = utf8.substr(g.cluster, to - g.cluster);
        }
        out.glyphs.push_back(std::move(placed));
      }
      x += g.advance;
    }
    runs.push_back(std::move(out));
  }
  return runs;
}

std::vector<GlyphRun> TextLayout::Runs(const LaidText& laid) const {
  if (laid.shaped) return ShapedRuns(laid);
  std::vector<GlyphRun> runs;
  if (laid.whole) runs = laid.whole->Runs(laid.originX, laid.originY);
  for (GlyphRun& run : runs) run.face.reset(hb_face_reference(OneFace(run.face.get())));
  return runs;
}

}  // namespace picview
