// File names in records meant for other programs. A name is bytes, not
// always UTF-8: JSON and CSV carry it as UTF-8 (U+FFFD where a byte is not)
// and, only for such a name, its exact bytes in hex beside it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/model/utf8.h"

namespace picview {

// The bytes of `s` in lower-case hex.
std::string Hex(std::string_view s);

// j[key] = the name as UTF-8, and j[key + "_hex"] = its bytes when that was
// not exact.
void PutName(nlohmann::ordered_json& j, const std::string& key, const std::string& name);

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a
// line break, quotes doubled. Not UTF-8 is replaced, as for JSON, and so are
// control characters other than tab and line breaks; a field that begins
// with = + - @, a tab or a CR gets a ' before it, so that a spreadsheet
// shows it and does not run it as a formula. For names and strings only:
// numbers are written as they are.
std::string CsvField(std::string_view s);

// The hex column beside a name in CSV: "" when the name's field holds it
// exactly.
std::string CsvNameHex(std::string_view name);

}  // namespace picview
