// The whole text layout (host/render/whole_layout.h): pango with the face
// alone while it can, fontconfig's whole configuration from the first
// character it lacks. Built as a module of its own, loaded on demand.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cstring>

#include "host/render/face_shaper.h"
#include "host/render/whole_layout.h"

namespace picview {

namespace {

static_assert(kSubUnits == PANGO_SCALE, "positions are kept as pango keeps them");

// The text face's file alone, found when picview was built and checked
// here: reading fontconfig's whole configuration is most of a short run's
// time. Text it has every character of is laid out as with the whole
// configuration, which finds this face first.
struct FaceAlone {
  PangoFontMap* fonts = nullptr;  // null: the file is missing or holds another face
  const FcCharSet* characters = nullptr;
};

const FaceAlone& TheFaceAlone(const char* faceFile, bool faceCurrent) {
  static const FaceAlone alone = [&] {
    FaceAlone face;
    if (*faceFile == '\0') return face;
    FcConfig* config = FcConfigCreate();
    if (!config) return face;
    FcFontSet* set = nullptr;
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(faceFile)))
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
    if (faceCurrent) FcConfigSetCurrent(config);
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
PangoFontMap* WholeConfiguration(const char* faceFile, bool faceCurrent) {
  static PangoFontMap* const fonts = [&] {
    if (!faceCurrent || !TheFaceAlone(faceFile, faceCurrent).fonts)
      return pango_cairo_font_map_get_default();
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

class PangoWholeLayout final : public WholeLayout {
 public:
  PangoWholeLayout(const char* faceFile, bool faceCurrent)
      : faceFile_(faceFile), faceCurrent_(faceCurrent) {}

  Line Lay(std::string_view utf8) override {
    const FaceAlone& alone = TheFaceAlone(faceFile_.c_str(), faceCurrent_);
    if (!fonts_) Start(alone.fonts ? alone.fonts : WholeConfiguration());
    // A character the face lacks: from here on, the fonts of the whole
    // configuration, as fallbacks for it.
    if (fonts_ == alone.fonts && !HasEveryCharacter(alone.characters, utf8))
      if (!Start(WholeConfiguration())) Start(alone.fonts);
    text_ = utf8;
    Line line;
    line.cell = cell_;
    if (cell_ <= 0) return line;
    PangoLayout* layout = layout_.get();
    pango_layout_set_text(layout, text_.data(), static_cast<int>(text_.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    line.x = logical.x, line.y = logical.y, line.width = logical.width;
    line.height = logical.height;
    line.baseline = pango_layout_get_baseline(layout);
    return line;
  }

  void Path(cairo_t* cr) override {
    if (cell_ > 0) pango_cairo_layout_path(cr, layout_.get());
  }

  std::vector<GlyphRun> Runs(double originX, double originY) override {
    std::vector<GlyphRun> runs;
    if (cell_ <= 0) return runs;
    const std::string& utf8 = text_;
    PangoLayoutIter* iter = pango_layout_get_iter(layout_.get());
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
      if (!run) continue;
      hb_font_t* font = pango_font_get_hb_font(run->item->analysis.font);
      if (!font) continue;
      PangoRectangle logical;
      pango_layout_iter_get_run_extents(iter, nullptr, &logical);
      const int baseline = pango_layout_iter_get_baseline(iter);

      GlyphRun out;
      out.face.reset(hb_face_reference(hb_font_get_face(font)));
      out.em = kOutlineEm;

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
          // A character no font has: the font's own glyph for that, where
          // pango draws a box of its own.
          const uint32_t id = g.glyph & PANGO_GLYPH_UNKNOWN_FLAG ? 0 : g.glyph;
          PlacedGlyph placed{id, originX + (x + g.geometry.x_offset) / double(PANGO_SCALE),
                             originY + (baseline + g.geometry.y_offset) / double(PANGO_SCALE), "",
                             g.geometry.width / double(PANGO_SCALE)};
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
  PangoFontMap* WholeConfiguration() const {
    return picview::WholeConfiguration(faceFile_.c_str(), faceCurrent_);
  }

  // Lays out text in the fonts given from now on; false: they have none.
  bool Start(PangoFontMap* fonts) {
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
    cell_ = pango_font_metrics_get_ascent(metrics.get()) +
            pango_font_metrics_get_descent(metrics.get());
    return cell_ > 0;
  }

  std::string faceFile_;
  bool faceCurrent_;
  PangoFontMap* fonts_ = nullptr;
  Owned<PangoLayout> layout_;  // at kOutlineEm, apart from any surface
  int cell_ = 0;
  std::string text_;
};

}  // namespace

}  // namespace picview

extern "C" __attribute__((visibility("default"))) picview::WholeLayout* picview_new_whole_layout(
    const char* faceFile, bool faceCurrent) {
  return new picview::PangoWholeLayout(faceFile, faceCurrent);
}

// The face alone, then the whole configuration a text may need.
extern "C" __attribute__((visibility("default"))) void picview_prepare_whole_layout(
    const char* faceFile, bool faceCurrent) {
  using namespace picview;
  PangoWholeLayout(faceFile, faceCurrent).Lay("A");
  Owned<cairo_surface_t> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  Owned<cairo_t> cr(cairo_create(surface.get()));
  Owned<PangoLayout> layout(pango_cairo_create_layout(cr.get()));
  Owned<PangoFontDescription> font(pango_font_description_from_string(TextFontFamily().c_str()));
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), "A", 1);
  PangoRectangle r;
  pango_layout_get_extents(layout.get(), nullptr, &r);
}
