#include "host/batch/output_record.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/batch/inputs.h"
#include "host/model/ascii.h"

namespace picview {

namespace {

struct Attribute {
  const char* name;
  std::string OutputRecord::*field;
};
constexpr Attribute kAttributes[] = {
    {"user.picview.input", &OutputRecord::input},
    {"user.picview.sha256", &OutputRecord::sha256},
    {"user.picview.options", &OutputRecord::options},
};

std::string BackgroundText(const Background& b) {
  switch (b.kind) {
    case Background::Transparent:
      return "transparent";
    case Background::Color: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", b.color & 0xFF, (b.color >> 8) & 0xFF,
                    (b.color >> 16) & 0xFF);
      return hex;
    }
    case Background::FromPicture:
      break;
  }
  return "picture";
}

}  // namespace

std::string CanonicalOptions(const RenderOptions& o) {
  const std::string encoding = AsciiUpper(o.encoding);  // iconv's names are the same in any case
  char dpi[32];
  std::snprintf(dpi, sizeof dpi, "%.17g", o.size.dpi);
  nlohmann::ordered_json j;
  j["format"] = Extension(o.format);
  j["width"] = o.size.width;
  j["height"] = o.size.height;
  j["dpi"] = dpi;
  j["background"] = BackgroundText(o.background);
  j["encoding"] = encoding;
  j["text"] = o.textAsPaths ? "paths" : "text";
  // Only a PDF records when it was made.
  if (o.format == Format::Pdf)
    j["created"] = o.creationTime ? std::to_string(*o.creationTime) : "now";
  j["name"] = o.name;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Expected<OutputRecord> RecordFor(const std::string& input, Source& source,
                                 const RenderOptions& options) {
  OutputRecord r;
  r.input = input == "-" ? DisplayName(input)
                         : std::filesystem::absolute(input).lexically_normal().string();
  // The digest the source takes as it is read, which the output's own
  // metadata records too.
  auto digest = source.Sha256Hex();
  if (!digest) return Failure{digest.error()};
  r.sha256 = *digest;
  r.options = CanonicalOptions(options);
  return r;
}

std::optional<OutputRecord> ReadRecord(const std::string& path) {
  OutputRecord r;
  for (const Attribute& a : kAttributes) {
    const ssize_t size = ::getxattr(path.c_str(), a.name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t n = ::getxattr(path.c_str(), a.name, value.data(), value.size());
    if (n != size) return std::nullopt;  // changed while read: as good as none
    r.*a.field = std::move(value);
  }
  return r;
}

bool WriteRecord(const std::string& path, const OutputRecord& record) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Attributes are written with write permission only: an output kept
  // read-only (0444) is lent it for the moment, as its owner may.
  const mode_t mode = st.st_mode & 07777;
  const bool lend = (mode & S_IWUSR) == 0 && st.st_uid == ::geteuid() &&
                    ::chmod(path.c_str(), mode | S_IWUSR) == 0;
  bool whole = true;
  for (const Attribute& a : kAttributes) {
    const std::string& value = record.*a.field;
    if (::setxattr(path.c_str(), a.name, value.data(), value.size(), 0) != 0) {
      // Half a record would read as none; leave none.
      for (const Attribute& b : kAttributes) ::removexattr(path.c_str(), b.name);
      whole = false;
      break;
    }
  }
  if (lend) ::chmod(path.c_str(), mode);
  return whole;
}

bool KeepsRecords(const std::string& dir) {
  // Asked of the folder itself: nothing is written to find out.
  return ::getxattr(dir.c_str(), kAttributes[0].name, nullptr, 0) >= 0 || errno != ENOTSUP;
}

Existing CompareExisting(const std::string& path, const OutputRecord& want, Format format) {
  const std::optional<OutputRecord> had = ReadRecord(path);
  if (!had) return Existing::None;
  if (had->input != want.input && had->sha256 != want.sha256) return Existing::OtherInput;
  if (*had != OutputRecord{had->input, want.sha256, want.options}) return Existing::OutOfDate;
  return CompleteOutput(path, format) ? Existing::UpToDate : Existing::OutOfDate;
}

}  // namespace picview
