// Where an output came from and how it was made, as every output records it:
// the source file, its format, and the converter with its options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace picview {

// Defined in format.h and geometry.h; named here only.
enum class Format;
struct SizeRequest;
struct Background;

inline constexpr const char* kConverterName = "picview";
inline constexpr const char* kConverterVersion = PICVIEW_VERSION;

// PDF/A-1b, or a plain PDF.
enum class PdfA { None, A1b };
inline constexpr PdfA kDefaultPdfA = PdfA::A1b;
const char* PdfAName(PdfA level);  // "1b", "none"

struct SourceFacts {
  std::string name;  // the file's own name, not where it lies; "" when not known
  uint64_t size = 0;
  std::string sha256;  // hexadecimal; "" when not known
};

// The name recorded of an input given as `path`: its own name, not where it
// lies (the same chart gives the same output); none for standard input ("-").
std::string SourceName(const std::string& path);

struct Provenance {
  SourceFacts source;
  std::string options;  // as RenderingOptions writes them
};

// The options an output was rendered with, as picview render's arguments
// that give it again, every one spelled out (defaults too) in one order and
// with no locale, so that the same options give the same text everywhere.
std::string RenderingOptions(Format format, const SizeRequest& size, const Background& background,
                             std::string_view encoding, bool textAsPaths, PdfA pdfa);

}  // namespace picview
