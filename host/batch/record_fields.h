// File names in records meant for other programs. A name is bytes, not
// always UTF-8: JSON and CSV carry it as UTF-8 (U+FFFD where a byte is not)
// and, only for such a name, its exact bytes in hex beside it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace picview {

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);

// The bytes of `s` in lower-case hex.
std::string Hex(std::string_view s);

// j[key] = the name as UTF-8, and j[key + "_hex"] = its bytes when that was
// not exact.
void PutName(nlohmann::ordered_json& j, const std::string& key, const std::string& name);

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a
// line break, quotes doubled. Not UTF-8 is replaced, as for JSON.
std::string CsvField(std::string_view s);

// The hex column beside a name in CSV: "" when the name is UTF-8.
std::string CsvNameHex(std::string_view name);

}  // namespace picview
