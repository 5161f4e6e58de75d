#include "host/batch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace picview {

namespace fs = std::filesystem;

namespace {

bool IsPicName(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".pic";
}

// The name of `found` below `dir`, as the walk reached it. Not resolved: a
// link's target may lie anywhere, and its output still goes below -d.
std::string Below(const fs::path& found, const std::string& dir) {
  const std::string& p = found.native();
  if (p.compare(0, dir.size(), dir) != 0) return found.lexically_relative(dir).string();
  const size_t start = p.find_first_not_of('/', dir.size());
  return start == std::string::npos ? std::string() : p.substr(start);
}

}  // namespace

Expansion ExpandInputs(const std::vector<std::string>& args, bool recursive) {
  Expansion out;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (arg == "-" || !fs::is_directory(arg, ec)) {
      out.inputs.push_back({arg, arg == "-" ? "stdin" : fs::path(arg).filename().string()});
      continue;
    }
    if (!recursive) {
      out.problems.push_back({arg, "is a directory (use -r to read the files in it)"});
      continue;
    }
    std::vector<Input> found;
    fs::recursive_directory_iterator it(arg, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || !IsPicName(it->path())) continue;
      found.push_back({it->path().string(), Below(it->path(), arg)});
    }
    if (ec) out.problems.push_back({arg, "cannot read the directory: " + ec.message()});
    std::sort(found.begin(), found.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    out.inputs.insert(out.inputs.end(), found.begin(), found.end());
  }
  return out;
}

std::string OutputPath(const Input& input, const std::string& dir, Format format) {
  const std::string ext = std::string(".") + Extension(format);
  if (dir.empty()) {
    if (input.path == "-") return "-";
    return fs::path(input.path).replace_extension(ext).string();
  }
  return (fs::path(dir) / fs::path(input.relative).replace_extension(ext)).string();
}

}  // namespace picview
