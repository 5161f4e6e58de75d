// The native build's fallback: the whole layout's module (pango with
// fontconfig's fonts), loaded for the first text the face alone cannot set,
// and the face's outlines as cairo draws them from FreeType, as pango's are.
#include <cairo-ft.h>
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>

#include "host/model/text_style.h"
#include "host/render/text_face.h"
#include "host/render/text_fallback.h"
#include "host/render/whole_layout.h"

namespace picview {

namespace {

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

class NativeFallback final : public TextFallback {
 public:
  NativeFallback() {
    // Unbounded: cairo leaves out of a path the glyphs whose origin lies more
    // than ten ems outside its surface, which a small one would make of every
    // glyph past the tenth em of a text.
    scratchSurface_.reset(cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr));
    scratch_.reset(cairo_create(scratchSurface_.get()));
  }

  bool Sets() const override { return true; }

  std::optional<LaidLine> Lay(std::string_view utf8, std::string& problem) override {
    WholeLayout* whole = Whole(problem);
    if (!whole) return std::nullopt;
    return whole->Lay(utf8);
  }

  // Placed from the start as pango's renderer places a line's glyphs, step
  // by step in the same arithmetic, so the path is the same to the bit.
  Expected<void> FacePath(const ShapedText& text, int32_t ascent, double x0, double y0,
                          OutlinePath& out) override {
    cairo_t* scratch = scratch_.get();
    cairo_new_path(scratch);
    cairo_move_to(scratch, x0, y0);
    cairo_scaled_font_t* font = FaceOutlines();
    if (!font) {
      cairo_new_path(scratch);
      return Failure{std::string("cannot read the outlines of ") + kTextFaceFile};
    }
    const double baseY = y0 + ascent / double(kSubUnits);
    std::vector<cairo_glyph_t> glyphs;
    int runX = 0;
    for (const ShapedRun& run : text.runs) {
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
    CopyPath(scratch, out);
    return {};
  }

  void Path(double x, double y, OutlinePath& out) override {
    cairo_t* scratch = scratch_.get();
    cairo_new_path(scratch);
    cairo_move_to(scratch, x, y);
    if (whole_) whole_->Path(scratch);
    CopyPath(scratch, out);
  }

  std::vector<GlyphRun> Runs(double x, double y) override {
    return whole_ ? whole_->Runs(x, y) : std::vector<GlyphRun>{};
  }

 private:
  // The whole layout, loaded the first time it is needed; null if it
  // cannot be.
  WholeLayout* Whole(std::string& problem) {
    if (whole_) return whole_.get();
    void* module = WholeLayoutModule();
    auto create =
        module ? reinterpret_cast<NewWholeLayoutFn>(dlsym(module, kNewWholeLayout)) : nullptr;
    if (create) whole_.reset(create(kTextFaceFile, faceMadeCurrent));
    if (!whole_ && problem.empty())
      problem = "cannot load the text layout for characters the text face lacks: " +
                (module ? std::string(kNewWholeLayout) + " is missing" : moduleProblem);
    return whole_.get();
  }

  std::unique_ptr<WholeLayout> whole_;  // once a text needs it
  Owned<cairo_surface_t> scratchSurface_;
  Owned<cairo_t> scratch_;  // where outlines are taken
};

}  // namespace

hb_blob_t* TextFaceBytes() {
  return FaceBytes();
}

std::unique_ptr<TextFallback> OpenTextFallback() {
  return std::make_unique<NativeFallback>();
}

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

}  // namespace picview
