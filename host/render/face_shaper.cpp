#include "host/render/face_shaper.h"

#include <hb-ot.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace picview {

namespace {

// Not decoded from UTF-8: the buffer's stand-in for bytes that are not.
constexpr hb_codepoint_t kNotUtf8 = 0xFFFFFFFF;

bool RealScript(hb_script_t script) {
  return script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN;
}

struct Range {
  hb_codepoint_t first, last;
};

// Characters the whole layout treats apart from the face's own letters:
// direction marks and isolates, and what selects or builds an emoji
// (characters shown as emoji by default, joiners, selectors, keycaps, flags
// and tags, everything from U+1F000 on).
constexpr Range kWholeLayoutOnly[] = {
    {0x061C, 0x061C}, {0x200D, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}, {0x20E3, 0x20E3},
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0xFE0F, 0xFE0F}, {0x1F000, 0x10FFFF},
};

bool WholeLayoutOnly(hb_codepoint_t c) {
  const Range* at = std::upper_bound(std::begin(kWholeLayoutOnly), std::end(kWholeLayoutOnly), c,
                                     [](hb_codepoint_t v, const Range& r) { return v < r.first; });
  return at != std::begin(kWholeLayoutOnly) && c <= std::prev(at)->last;
}

// Punctuation the whole layout pairs up across a change of script, giving a
// closing bracket the script of its opening one.
bool Paired(hb_unicode_funcs_t* unicode, hb_codepoint_t c) {
  switch (hb_unicode_general_category(unicode, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_CLOSE_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_INITIAL_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_FINAL_PUNCTUATION:
      return true;
    default:
      return c == '<' || c == '>';
  }
}

std::string FamilyName(hb_face_t* face) {
  unsigned size = 0;
  for (const hb_ot_name_id_t id : {HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY, HB_OT_NAME_ID_FONT_FAMILY}) {
    size = hb_ot_name_get_utf8(face, id, hb_language_from_string("en", -1), nullptr, nullptr);
    if (size == 0) continue;
    std::string name(size + 1, '\0');
    unsigned room = size + 1;
    hb_ot_name_get_utf8(face, id, hb_language_from_string("en", -1), &room, name.data());
    name.resize(room);
    return name;
  }
  return "";
}

}  // namespace

std::unique_ptr<FaceShaper> FaceShaper::Open(hb_blob_t* bytes, std::string_view family) {
  std::unique_ptr<FaceShaper> shaper(new FaceShaper);
  shaper->face_.reset(hb_face_create(bytes, 0));
  hb_face_t* face = shaper->face_.get();
  if (hb_face_get_glyph_count(face) == 0 || FamilyName(face) != family) return nullptr;
  hb_face_make_immutable(face);
  // At kOutlineEm ems in sub-units: whole numbers for a face of 2048 units
  // to the em, exact as the whole layout's are.
  shaper->font_.reset(hb_font_create(face));
  const int scale = static_cast<int>(kOutlineEm) * kSubUnits;
  hb_font_set_scale(shaper->font_.get(), scale, scale);
  hb_font_extents_t extents{};
  hb_font_get_h_extents(shaper->font_.get(), &extents);
  shaper->ascent_ = extents.ascender;
  shaper->descent_ = -extents.descender;
  if (shaper->ascent_ + shaper->descent_ <= 0) return nullptr;
  shaper->characters_.reset(hb_set_create());
  hb_face_collect_unicodes(face, shaper->characters_.get());
  hb_font_make_immutable(shaper->font_.get());
  return shaper->Another();
}

std::unique_ptr<FaceShaper> FaceShaper::Another() const {
  std::unique_ptr<FaceShaper> shaper(new FaceShaper);
  shaper->face_.reset(hb_face_reference(face_.get()));
  shaper->font_.reset(hb_font_reference(font_.get()));
  shaper->characters_.reset(hb_set_reference(characters_.get()));
  shaper->ascent_ = ascent_;
  shaper->descent_ = descent_;
  shaper->buffer_.reset(hb_buffer_create());
  if (!hb_buffer_allocation_successful(shaper->buffer_.get())) return nullptr;
  return shaper;
}

std::optional<ShapedText> FaceShaper::Shape(std::string_view utf8, std::string* lacking) {
  hb_buffer_t* buffer = buffer_.get();
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  hb_buffer_clear_contents(buffer);
  hb_buffer_set_replacement_codepoint(buffer, kNotUtf8);
  hb_buffer_add_utf8(buffer, utf8.data(), static_cast<int>(utf8.size()), 0,
                     static_cast<int>(utf8.size()));
  unsigned count = 0;
  const hb_glyph_info_t* chars = hb_buffer_get_glyph_infos(buffer, &count);
  if (count == 0) return ShapedText{};  // no runs, as the whole layout has none

  // Stretches of one script each, characters common to scripts going with
  // the stretch they are in (or the first one's, at the start), as the
  // whole layout divides text to shape.
  struct Stretch {
    uint32_t start;
    hb_script_t script;
  };
  std::vector<Stretch> stretches{{0, HB_SCRIPT_COMMON}};
  bool paired = false;
  for (unsigned i = 0; i < count; ++i) {
    const hb_codepoint_t c = chars[i].codepoint;
    const bool has = c != kNotUtf8 && hb_set_has(characters_.get(), c);
    if (!lacking && (!has || WholeLayoutOnly(c))) return std::nullopt;
    if (!has && c != kNotUtf8) {
      // The character's own bytes, up to the next one's.
      const uint32_t to = i + 1 < count ? chars[i + 1].cluster : uint32_t(utf8.size());
      const std::string_view one = utf8.substr(chars[i].cluster, to - chars[i].cluster);
      if (lacking->find(one) == std::string::npos) lacking->append(one);
    }
    const hb_script_t script = hb_unicode_script(unicode, c);
    if (!lacking && hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL)
      return std::nullopt;
    paired = paired || Paired(unicode, c);
    if (!RealScript(script)) continue;
    if (!RealScript(stretches.back().script))
      stretches.back().script = script;
    else if (script != stretches.back().script)
      stretches.push_back({chars[i].cluster, script});
  }
  if (!lacking && paired && stretches.size() > 1) return std::nullopt;

  ShapedText text;
  for (size_t s = 0; s < stretches.size(); ++s) {
    const uint32_t start = stretches[s].start;
    const uint32_t end =
        s + 1 < stretches.size() ? stretches[s + 1].start : static_cast<uint32_t>(utf8.size());
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, utf8.data(), static_cast<int>(utf8.size()), start,
                       static_cast<int>(end - start));
    hb_direction_t direction = HB_DIRECTION_LTR;
    if (lacking) direction = hb_script_get_horizontal_direction(stretches[s].script);
    hb_buffer_set_direction(buffer, direction == HB_DIRECTION_RTL ? direction : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, stretches[s].script);
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_set_flags(buffer,
                        static_cast<hb_buffer_flags_t>(HB_BUFFER_FLAG_BOT | HB_BUFFER_FLAG_EOT));
    hb_buffer_set_invisible_glyph(buffer, kInvisible);
    hb_shape(font_.get(), buffer, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    ShapedRun run{start, end, {}};
    run.glyphs.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      run.glyphs.push_back({infos[i].codepoint, positions[i].x_offset, -positions[i].y_offset,
                            positions[i].x_advance, infos[i].cluster});
      text.width += positions[i].x_advance;
    }
    text.runs.push_back(std::move(run));
  }
  if (!hb_buffer_allocation_successful(buffer)) return std::nullopt;
  return text;
}

}  // namespace picview
