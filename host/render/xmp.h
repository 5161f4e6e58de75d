// The metadata every output carries, as RDF in XMP's form: Dublin Core, the
// source and how it was converted in picview's own namespace, and for a PDF
// its dates, title and PDF/A identification with the extension schema that
// PDF/A asks of properties it does not know. The SVG holds the RDF in its
// <metadata>, the PNG and the PDF a whole XMP packet. No date is written but
// those given, so the same input and options give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/model/provenance.h"

namespace picview {

// Properties in it are "picview:NAME".
inline constexpr const char* kPicviewNamespace = "https://picfilter.invalid/ns/picview/1.0/";

struct XmpContent {
  Provenance provenance;
  std::string_view mediaType;  // of the output
  std::optional<std::string> title;
  std::optional<int64_t> date;  // seconds since 1970: creation and modification
  PdfA pdfa = PdfA::None;
};

// <rdf:RDF>...</rdf:RDF> and a newline.
std::string XmpRdf(const XmpContent& content);
// The RDF inside x:xmpmeta, inside an XMP packet of no padding.
std::string XmpPacket(const XmpContent& content);

// "1985-11-05T00:53:20Z", in UTC.
std::string XmpDate(int64_t seconds);

}  // namespace picview
