// The native build's fallback: pango with fontconfig's fonts, and the face's
// outlines as cairo draws them from FreeType, as pango's are.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>

#include "host/render/text_fallback.h"
#include FT_FREETYPE_H
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/model/text_style.h"
#include "host/render/graphics_handles.h"
#include "host/render/text_face.h"

namespace picview {

namespace {

static_assert(kSubUnits == PANGO_SCALE, "positions are kept as pango keeps them");

bool faceMadeCurrent = false;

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
    const char* data = TextFaceBytes() ? hb_blob_get_data(TextFaceBytes(), &size) : nullptr;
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

// A path cairo holds, as the layout takes it.
void CopyPath(cairo_t* cr, OutlinePath& out) {
  Owned<cairo_path_t> path(cairo_copy_path(cr));
  cairo_new_path(cr);
  if (path->status != CAIRO_STATUS_SUCCESS) return;
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* d = path->data + i;
    PathData header;
    header.header = {static_cast<PathOp>(d->header.type), d->header.length};
    out.data.push_back(header);
    for (int k = 1; k < d->header.length; ++k) {
      PathData point;
      point.point = {d[k].point.x, d[k].point.y};
      out.data.push_back(point);
    }
  }
}

static_assert(int(PathOp::MoveTo) == CAIRO_PATH_MOVE_TO &&
              int(PathOp::LineTo) == CAIRO_PATH_LINE_TO &&
              int(PathOp::CurveTo) == CAIRO_PATH_CURVE_TO &&
              int(PathOp::ClosePath) == CAIRO_PATH_CLOSE_PATH);

class PangoFallback final : public TextFallback {
 public:
  PangoFallback() {
    // Unbounded: cairo leaves out of a path the glyphs whose origin lies more
    // than ten ems outside its surface, which a small one would make of every
    // glyph past the tenth em of a text.
    scratchSurface_.reset(cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr));
    scratch_.reset(cairo_create(scratchSurface_.get()));
  }

  bool Sets() const override { return true; }

  Expected<double> Start() override {
    if (auto started = StartPango(); !started) return Failure{started.error()};
    return emPerCell_.value_or(1);
  }

  std::optional<FallbackBox> Lay(const std::string& utf8) override {
    // A character the face lacks: from here on, the fonts of the whole
    // configuration, as fallbacks for it.
    if (auto started = StartPango(); !started) return std::nullopt;
    const FaceAlone& alone = TheFaceAlone();
    if (fonts_ == alone.fonts && !HasEveryCharacter(alone.characters, utf8))
      if (auto whole = Begin(WholeConfiguration()); !whole) (void)Begin(alone.fonts);
    PangoLayout* layout = layout_.get();
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    PangoRectangle logical{0, 0, 0, 0};
    pango_layout_get_extents(layout, nullptr, &logical);
    return FallbackBox{reinterpret_cast<FallbackText*>(layout),
                       logical.x,
                       logical.y,
                       logical.width,
                       logical.height,
                       pango_layout_get_baseline(layout),
                       emPerCell_};
  }

  // Placed from the current point as pango's renderer places a line's glyphs,
  // step by step in the same arithmetic, so the path is the same to the bit.
  void FacePath(const ShapedText& text, int32_t ascent, double x0, double y0,
                OutlinePath& out) override {
    cairo_t* scratch = scratch_.get();
    cairo_new_path(scratch);
    cairo_move_to(scratch, x0, y0);
    cairo_scaled_font_t* font = FaceOutlines();
    if (font) {
      const double baseY = y0 + ascent / double(PANGO_SCALE);
      std::vector<cairo_glyph_t> glyphs;
      int runX = 0;
      for (const ShapedRun& run : text.runs) {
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
    CopyPath(scratch, out);
  }

  void Path(FallbackText* text, double x0, double y0, OutlinePath& out) override {
    cairo_t* scratch = scratch_.get();
    cairo_new_path(scratch);
    cairo_move_to(scratch, x0, y0);
    pango_cairo_layout_path(scratch, reinterpret_cast<PangoLayout*>(text));
    CopyPath(scratch, out);
  }

  std::vector<GlyphRun> Runs(FallbackText* text, const LaidText& laid,
                             const std::function<hb_face_t*(hb_face_t*)>& one) override {
    std::vector<GlyphRun> runs;
    const std::string& utf8 = laid.utf8;
    PangoLayoutIter* iter = pango_layout_get_iter(reinterpret_cast<PangoLayout*>(text));
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
      if (!run) continue;
      hb_font_t* font = pango_font_get_hb_font(run->item->analysis.font);
      if (!font) continue;
      PangoRectangle logical;
      pango_layout_iter_get_run_extents(iter, nullptr, &logical);
      const int baseline = pango_layout_iter_get_baseline(iter);

      GlyphRun out;
      out.face.reset(hb_face_reference(one(hb_font_get_face(font))));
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

 private:
  // Starts pango for a text the face alone cannot set, if not yet.
  Expected<void> StartPango() {
    if (fonts_) return {};
    const FaceAlone& alone = TheFaceAlone();
    return Begin(alone.fonts ? alone.fonts : WholeConfiguration());
  }

  // Lays out text in the fonts given from now on.
  Expected<void> Begin(PangoFontMap* fonts) {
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
    const int cell = pango_font_metrics_get_ascent(metrics.get()) +
                     pango_font_metrics_get_descent(metrics.get());
    if (cell <= 0) return Failure{"no serif font found"};
    // A font height names the character cell, ascent and descent together.
    emPerCell_ = kOutlineEm * PANGO_SCALE / cell;
    return {};
  }

  PangoFontMap* fonts_ = nullptr;
  Owned<PangoLayout> layout_;  // at kOutlineEm, apart from any surface
  Owned<cairo_surface_t> scratchSurface_;
  Owned<cairo_t> scratch_;  // where outlines are taken
  std::optional<double> emPerCell_;
};

}  // namespace

// The face's file, mapped once for the process.
hb_blob_t* TextFaceBytes() {
  static hb_blob_t* const bytes =
      *kTextFaceFile == '\0' ? nullptr : hb_blob_create_from_file_or_fail(kTextFaceFile);
  return bytes;
}

std::unique_ptr<TextFallback> OpenTextFallback(TextSetting) {
  return std::make_unique<PangoFallback>();
}

void MakeTextFaceCurrent() {
  faceMadeCurrent = true;
}

std::string TextFontFamily() {
  return std::string(kTextFace) + "," + kTextGenericFamily;
}

}  // namespace picview
