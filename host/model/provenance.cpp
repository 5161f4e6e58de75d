/*
 * Writes the text by which an output tells its source and its options. RenderingOptions appends
 * the options in a fixed order, with numbers written by Decimal and colours by ColorHex, so that
 * equal settings give equal text.
 */
#include "host/model/provenance.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "host/model/ascii.h"
#include "host/model/format.h"
#include "host/model/geometry.h"
#include "host/model/picture.h"

namespace picview {

namespace {

// To millionths at most, with no exponent and no locale: the browser build's
// library has no std::to_chars for floating point.
std::string Decimal(double v) {
  // Works in whole millionths: 96.5 becomes 96500000, split into "96" and "500000", which is
  // trimmed to "5". A negative that rounds to no millionths loses its sign.
  const long long millionths = std::llround(std::abs(v) * 1e6);
  std::string out = (v < 0 && millionths != 0 ? "-" : "") + std::to_string(millionths / 1000000);
  std::string rest = std::to_string(millionths % 1000000);
  if (rest != "0") {
    // Puts back the leading zeros that to_string leaves out: 0.05 is 50000 millionths, padded to
    // "050000" and trimmed to "05".
    rest.insert(0, 6 - rest.size(), '0');
    rest.erase(rest.find_last_not_of('0') + 1);
    out += "." + rest;
  }
  return out;
}

}  // namespace

std::string SourceName(const std::string& path) {
  return path == "-" ? "" : std::filesystem::path(path).filename().string();
}

const char* PdfAName(PdfA level) {
  return level == PdfA::A1b ? "1b" : "none";
}

std::string RenderingOptions(Format format, const SizeRequest& size, const Background& background,
                             std::string_view encoding, bool textAsPaths, PdfA pdfa) {
  std::string out = std::string("--format ") + Extension(format);
  if (size.width > 0) out += " --width " + std::to_string(size.width);
  if (size.height > 0) out += " --height " + std::to_string(size.height);
  out += " --dpi " + Decimal(size.dpi);
  if (background.kind == Background::Transparent) {
    out += " --background transparent";
  } else if (background.kind == Background::Color) {
    const uint32_t c = background.color & 0xFFFFFF;
    // "white" and "#FFFFFF" parse to the same colour, so both are recorded as the word.
    out += " --background " + (c == 0xFFFFFF ? std::string("white") : ColorHex(c));
  }
  // Charset names are the same in any case: one spelling, one record.
  out += " --encoding " + AsciiUpper(std::string(encoding));
  // Options of a single format are written for it alone, so the PDF/A level does not alter an
  // SVG's record.
  if (format == Format::Svg) out += std::string(" --text-as ") + (textAsPaths ? "paths" : "text");
  if (format == Format::Pdf) out += std::string(" --pdfa ") + PdfAName(pdfa);
  return out;
}

}  // namespace picview
