#include "host/render/text_layout.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/model/text_style.h"
#include "host/render/text_face.h"

namespace picview {

namespace {

double Clamp(double v) {
  return std::clamp(v, -kCoordLimit, kCoordLimit);
}

static_assert(kSubUnits == PANGO_SCALE, "positions are kept as pango keeps them");

bool faceMadeCurrent = false;

// The face's file, mapped once for the process.
hb_blob_t* FaceBytes() {
  static hb_blob_t* const bytes =
      *kTextFaceFile == '\0' ? nullptr : hb_blob_create_from_file_or_fail(kTextFaceFile);
  return bytes;
}

// Unhinted, unrounded metrics: text keeps its proportions at every size,
// and looks the same whatever the machine's font configuration says.
Owned<cairo_font_options_t> TextFontOptions() {
  Owned<cairo_font_options_t> options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  return options;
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

// The text face's file alone, found when picview was built and checked
// here: reading fontconfig's whole configuration is most of a short run's
// time. Text it has every character of is laid out as with the whole
// configuration, which finds this face first.
struct FaceAlone {
  PangoFontMap* fonts = nullptr;  // null: the file is missing or holds another face
  const FcCharSet* characters = nullptr;
};

const FaceAlone& TheFaceAlone() {
  static const FaceAlone alone = [] {
    FaceAlone face;
    if (*kTextFaceFile == '\0') return face;
    FcConfig* config = FcConfigCreate();
    if (!config) return face;
    FcFontSet* set = nullptr;
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(kTextFaceFile)))
      set = FcConfigGetFonts(config, FcSetApplication);
    FcChar8* family = nullptr;
    bool named = false;
    FcCharSet* characters = nullptr;
    if (set && set->nfont == 1) {
      for (int i = 0; FcPatternGetString(set->fonts[0], FC_FAMILY, i, &family) == FcResultMatch;
           ++i)
        named = named || std::strcmp(reinterpret_cast<const char*>(family), kTextFace) == 0;
      if (FcPatternGetCharSet(set->fonts[0], FC_CHARSET, 0, &characters) != FcResultMatch)
        characters = nullptr;
    }
    if (!named || !characters) {
      FcConfigDestroy(config);
      return face;
    }
    // Before pango's first font map, which else reads the whole
    // configuration on a thread of its own, at a cost to the whole run.
    if (faceMadeCurrent) FcConfigSetCurrent(config);
    PangoFontMap* fonts = pango_cairo_font_map_new();
    if (!fonts || !PANGO_IS_FC_FONT_MAP(fonts)) {
      if (fonts) g_object_unref(fonts);
      FcConfigDestroy(config);
      return face;
    }
    // Both kept for the process, as pango keeps its default font map.
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fonts), config);
    face.fonts = fonts;
    face.characters = characters;
    return face;
  }();
  return alone;
}

// The fonts of the whole configuration, for text the face alone cannot set.
PangoFontMap* WholeConfiguration() {
  static PangoFontMap* const fonts = [] {
    if (!faceMadeCurrent || !TheFaceAlone().fonts) return pango_cairo_font_map_get_default();
    PangoFontMap* whole = pango_cairo_font_map_new();
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (PANGO_IS_FC_FONT_MAP(whole) && config)
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(whole), config);
    if (config) FcConfigDestroy(config);  // the font map holds it
    return whole;
  }();
  return fonts;
}

bool HasEveryCharacter(const FcCharSet* characters, std::string_view utf8) {
  const auto* at = reinterpret_cast<const FcChar8*>(utf8.data());
  int left = static_cast<int>(utf8.size());
  while (left > 0) {
    FcChar32 c;
    const int length = FcUtf8ToUcs4(at, &c, left);
    if (length <= 0 || !FcCharSetHasChar(characters, c)) return false;
    at += length;
    left -= length;
  }
  return true;
}

}  // namespace

void MakeTextFaceCurrent() {
  faceMadeCurrent = true;
}

std::string TextFontFamily() {
  return std::string(kTextFace) + "," + kTextGenericFamily;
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
  if (FaceBytes() && setting == TextSetting::FaceFirst)
    t->shaper_ = FaceShaper::Open(FaceBytes(), kTextFace);
  if (t->shaper_) {
    // A font height names the character cell, ascent and descent together.
    t->emPerCell_ = kOutlineEm * kSubUnits / (t->shaper_->ascent() + t->shaper_->descent());
    return t;
  }
  if (auto started = t->StartPango(); !started) return Failure{started.error()};
  return t;
}

Expected<void> TextLayout::StartPango() {
  if (fonts_) return {};
  const FaceAlone& alone = TheFaceAlone();
  return Start(alone.fonts ? alone.fonts : WholeConfiguration());
}

Expected<void> TextLayout::Start(PangoFontMap* fonts) {
  fonts_ = fonts;
  // Laid out apart from any surface and measured there: unaffected by the
  // page's scale, the device and the text's angle.
  Owned<PangoContext> context(pango_font_map_create_context(fonts));
  layout_.reset(pango_layout_new(context.get()));
  pango_cairo_context_set_font_options(context.get(), TextFontOptions().get());
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  pango_layout_set_single_paragraph_mode(layout_.get(), TRUE);

  Owned<PangoFontDescription> font(pango_font_description_from_string(TextFontFamily().c_str()));
  pango_font_description_set_absolute_size(font.get(), kOutlineEm * PANGO_SCALE);
  pango_layout_set_font_description(layout_.get(), font.get());
  Owned<PangoFontMetrics> metrics(pango_context_get_metrics(context.get(), font.get(), nullptr));
  const int cell =
      pango_font_metrics_get_ascent(metrics.get()) + pango_font_metrics_get_descent(metrics.get());
  if (cell <= 0) return Failure{"no serif font found"};
  // A font height names the character cell, ascent and descent together.
  emPerCell_ = kOutlineEm * PANGO_SCALE / cell;
  return {};
}

Point PagePixels(const PageGeometry& page, Point p) {
  return {Clamp(page.offsetX + (p.x - page.frameLeft) * page.scale),
          Clamp(page.offsetY + (page.frameTop - p.y) * page.scale)};
}

const LaidText& TextLayout::Lay(const TextOp& text, std::string utf8) {
  LaidText& laid = laid_;
  laid.utf8 = std::move(utf8);
  laid.shaped = nullptr;
  laid.layout = nullptr;
  if (shaper_)
    if (std::optional<ShapedText> shaped = shaper_->Shape(laid.utf8)) {
      shaped_ = std::move(*shaped);
      laid.shaped = &shaped_;
    }
  if (!laid.shaped) {
    // A character the face lacks: from here on, the fonts of the whole
    // configuration, as fallbacks for it.
    if (auto started = StartPango(); started) {
      const FaceAlone& alone = TheFaceAlone();
      if (fonts_ == alone.fonts && !HasEveryCharacter(alone.characters, laid.utf8))
        if (auto whole = Start(WholeConfiguration()); !whole) (void)Start(alone.fonts);
      laid.layout = layout_.get();
    }
  }
  const double em = TextCellUnits(text) * emPerCell_;  // picture units
  laid.large = em * page_.scale * deviceScale_ > kMaxGlyphEm;
  laid.em = kOutlineEm;

  const Point anchor = PagePixels(page_, text.anchor);
  cairo_matrix_init_translate(&laid.toPixels, anchor.x, anchor.y);
  cairo_matrix_rotate(&laid.toPixels, TextRotationDegrees(text.escapement) * M_PI / 180.0);
  const double unit = page_.scale * em / kOutlineEm;  // pixels per layout unit
  cairo_matrix_scale(&laid.toPixels, unit, unit);

  // The logical box and the baseline, in sub-units: one line, its height
  // the face's, from its start at 0 to its last advance.
  PangoRectangle logical{0, 0, 0, 0};
  int baseline = 0;
  if (laid.shaped) {
    logical.width = laid.shaped->width;
    logical.height = shaper_->ascent() + shaper_->descent();
    baseline = shaper_->ascent();
  } else if (PangoLayout* layout = laid.layout) {
    pango_layout_set_text(layout, laid.utf8.data(), static_cast<int>(laid.utf8.size()));
    pango_layout_get_extents(layout, nullptr, &logical);
    baseline = pango_layout_get_baseline(layout);
  }
  laid.width = logical.width / double(PANGO_SCALE);
  laid.height = logical.height / double(PANGO_SCALE);
  // Alignment applies in the text's own frame.
  const TextAlignment align = DecodeAlignment(text.alignment);
  double dx = 0;
  if (align.anchor == TextAnchor::Middle)
    dx = laid.width / 2;
  else if (align.anchor == TextAnchor::End)
    dx = laid.width;
  double dy = 0;
  if (align.baseline == TextBaseline::Alphabetic)
    dy = baseline / double(PANGO_SCALE);
  else if (align.baseline == TextBaseline::Bottom)
    dy = laid.height;
  laid.left = -dx;
  laid.top = -dy;
  laid.originX = laid.left - logical.x / double(PANGO_SCALE);
  laid.originY = laid.top - logical.y / double(PANGO_SCALE);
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
  else if (laid.layout)
    pango_cairo_layout_path(scratch, laid.layout);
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
  if (!font) return;
  double x0 = 0, y0 = 0;
  cairo_get_current_point(scratch, &x0, &y0);
  const double baseY = y0 + shaper_->ascent() / double(PANGO_SCALE);
  std::vector<cairo_glyph_t> glyphs;
  int runX = 0;
  for (const ShapedRun& run : laid.shaped->runs) {
    const double baseX = x0 + runX / double(PANGO_SCALE);
    int x = 0;
    glyphs.clear();
    for (const ShapedGlyph& g : run.glyphs) {
      if (g.id != FaceShaper::kInvisible)
        glyphs.push_back({g.id, baseX + (x + g.xOffset) / double(PANGO_SCALE),
                          g.yOffset == 0 ? baseY : baseY + g.yOffset / double(PANGO_SCALE)});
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
        PlacedGlyph placed{g.id, laid.originX + (x + g.xOffset) / double(PANGO_SCALE),
                           laid.originY + (baseline + g.yOffset) / double(PANGO_SCALE), "",
                           g.advance / double(PANGO_SCALE)};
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
  if (!laid.layout) return runs;
  const std::string& utf8 = laid.utf8;
  PangoLayoutIter* iter = pango_layout_get_iter(laid.layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    hb_font_t* font = pango_font_get_hb_font(run->item->analysis.font);
    if (!font) continue;
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(iter, nullptr, &logical);
    const int baseline = pango_layout_iter_get_baseline(iter);

    GlyphRun out;
    out.face.reset(hb_face_reference(OneFace(hb_font_get_face(font))));
    out.em = laid.em;

    const PangoGlyphString* glyphs = run->glyphs;
    const int itemStart = run->item->offset, itemEnd = run->item->offset + run->item->length;
    // A cluster's text runs from its start to the next cluster's start.
    std::vector<int> starts(glyphs->log_clusters, glyphs->log_clusters + glyphs->num_glyphs);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    int x = logical.x;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& g = glyphs->glyphs[i];
      const int cluster = glyphs->log_clusters[i];
      const bool first = i == 0 || glyphs->log_clusters[i - 1] != cluster;
      if (g.glyph != PANGO_GLYPH_EMPTY) {
        // A character no font has: the font's own glyph for that, where pango
        // draws a box of its own.
        const uint32_t id = g.glyph & PANGO_GLYPH_UNKNOWN_FLAG ? 0 : g.glyph;
        PlacedGlyph placed{id, laid.originX + (x + g.geometry.x_offset) / double(PANGO_SCALE),
                           laid.originY + (baseline + g.geometry.y_offset) / double(PANGO_SCALE),
                           "", g.geometry.width / double(PANGO_SCALE)};
        if (first) {
          const auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
          const int from = itemStart + cluster;
          const int to = next == starts.end() ? itemEnd : itemStart + *next;
          if (from >= 0 && to <= static_cast<int>(utf8.size()) && from < to)
            placed.text = utf8.substr(from, to - from);
        }
        out.glyphs.push_back(std::move(placed));
      }
      x += g.geometry.width;
    }
    runs.push_back(std::move(out));
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  return runs;
}

}  // namespace picview
