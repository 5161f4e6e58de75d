// Writes a picture as a one-page PDF of picview's own, as it is drawn: the
// page's content stream is deflated and handed on while the picture is read,
// and only what the fonts need (the glyphs used and the text each stands
// for) is held until the end, never the drawn objects.
//
// The page is the pixel size at the DPI, in points (host/model/geometry.h); its
// content is drawn in pixels, y downwards, the geometry the PNG has: the
// background (none for a transparent page), lines with round caps and joins
// never thinner than a pixel, polygons filled even-odd and edged. Text is
// real PDF text that a reader can search, select and copy, glyph for glyph
// where the text layout places it for the PNG, in the fonts it chose, each embedded
// once as a subset that keeps its glyph ids, CID-keyed (Identity-H) with its
// widths and a ToUnicode map. The document information names picview, the
// dates when given, and as its title the picture's first string that holds
// more than spaces; the XMP metadata (host/render/xmp.h) says the same and
// where the picture came from. The same picture and options give the same
// bytes: the trailer's /ID is a digest of the source's and the options.
//
// PDF/A-1b by default: then each font also has its CIDSet, and the catalogue
// an sRGB output intent whose profile is built in (the colours are sRGB's).
//
// After the content, in this order: its length, the fonts, the resources,
// the page tree, the metadata, the output intent's profile, the catalogue,
// the information, the cross-reference table.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive/expected.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"
#include "host/model/placement.h"
#include "host/model/provenance.h"
#include "host/model/render_options.h"
#include "host/model/text_codec.h"
#include "host/render/page_writer.h"

namespace picview {

// The last moment a PDF date can hold, 9999-12-31 23:59:59 UTC.
inline constexpr int64_t kLastPdfDate = 253402300799;

// Takes the document a piece at a time; a failure ends the writing with it.
using PdfSink = std::function<Expected<void>(std::string_view)>;

class PdfWriter final : public PageWriter {
 public:
  // With `keepPlacements`, TakePlacements gives where each text landed.
  static Expected<std::unique_ptr<PdfWriter>> Begin(PageStart start, bool keepPlacements,
                                                    PdfSink sink);
  ~PdfWriter() override;
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  Expected<void> Draw(const DrawOp& op, std::string_view text) override;
  // Ends the document, recording where it came from in its metadata.
  Expected<void> Finish(const Provenance& provenance = {}) override;

  const PageGeometry& page() const;
  // The characters the text face lacks that were drawn as its missing glyph,
  // each once, in a build with no other fonts.
  std::string FaceLacks() const override;
  // With keepPlacements, where each text landed, in pixels.
  std::vector<TextPlacement> TakePlacements() override;

 private:
  struct State;
  explicit PdfWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A PDF date, "D:YYYYMMDDHHmmSSZ", in UTC.
std::string PdfDate(int64_t seconds);

}  // namespace picview
