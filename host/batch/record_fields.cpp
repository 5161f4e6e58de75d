#include "host/batch/record_fields.h"

namespace picview {

std::string Hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 15];
  }
  return out;
}

void PutName(nlohmann::ordered_json& j, const std::string& key, const std::string& name) {
  const std::string valid = ValidUtf8(name);
  j[key] = valid;
  if (valid != name) j[key + "_hex"] = Hex(name);
}

namespace {

// A cell a spreadsheet would take for a formula, as it begins; tab and CR too,
// which some strip before looking. A lone "-" (standard input) is no formula.
bool LooksLikeFormula(std::string_view cell) {
  return !cell.empty() && cell != "-" &&
         std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
}

// Control characters other than the line breaks and tabs CSV can hold, as
// U+FFFD: a CSV is often looked at with cat.
std::string WithoutControls(std::string_view valid) {
  std::string out;
  out.reserve(valid.size());
  while (!valid.empty()) {
    const Utf8Sequence seq = DecodeUtf8(valid);
    const char32_t c = seq.code;
    const bool control =
        (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
    if (control)
      out += kReplacementUtf8;
    else
      out.append(valid.substr(0, seq.length));
    valid.remove_prefix(seq.length);
  }
  return out;
}

std::string CsvText(std::string_view s) {
  std::string text = WithoutControls(ValidUtf8(s));
  if (LooksLikeFormula(text)) text.insert(0, 1, '\'');
  return text;
}

}  // namespace

std::string CsvField(std::string_view s) {
  const std::string text = CsvText(s);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string CsvNameHex(std::string_view name) {
  return CsvText(name) == name ? std::string() : Hex(name);
}

}  // namespace picview
