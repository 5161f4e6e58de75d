#include "host/batch/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "host/drive/source.h"
#include "host/model/ascii.h"
#include "host/model/format.h"

namespace picview {

namespace fs = std::filesystem;

namespace {

bool IsPicName(const fs::path& p) {
  return AsciiLower(p.extension().string()) == ".pic";
}

// The name of `found` below `dir`, as the walk reached it. Not resolved: a
// link's target may lie anywhere, and its output still goes below -d.
std::string Below(const fs::path& found, const std::string& dir) {
  const std::string& p = found.native();
  if (p.compare(0, dir.size(), dir) != 0) return found.lexically_relative(dir).string();
  const size_t start = p.find_first_not_of('/', dir.size());
  return start == std::string::npos ? std::string() : p.substr(start);
}

// Whether the file begins as a Lotus PIC file does, whatever its name; nullopt
// with `why` set when it cannot be read.
std::optional<bool> LooksLikePic(const fs::path& p, std::string& why) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  uint8_t head[kTolerantHeaderBytes] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  const int err = errno;
  ::close(fd);
  if (n < 0) {
    why = std::string("cannot read: ") + std::strerror(err);
    return std::nullopt;
  }
  return n == sizeof head && std::memcmp(head, kLotusPicHeader, sizeof head) == 0;
}

// Every input below `root`, and every folder there that cannot be read: the
// walk goes on past it, since the rest of the tree is still there to convert.
void Walk(const std::string& root, bool anyName, std::vector<Input>& found,
          std::vector<std::pair<std::string, std::string>>& problems) {
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      const fs::path& p = it->path();
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        folders.push_back(p);
        continue;
      }
      if (!it->is_regular_file(ignored)) continue;
      if (!IsPicName(p)) {
        if (!anyName) continue;
        std::string why;
        const std::optional<bool> pic = LooksLikePic(p, why);
        if (!pic) problems.push_back({p.string(), why});
        if (!pic.value_or(false)) continue;
      }
      found.push_back({p.string(), Below(p, root), ""});
    }
    if (ec) problems.push_back({folder.string(), "cannot read folder: " + ec.message()});
  }
}

}  // namespace

Expansion ExpandInputs(const std::vector<std::string>& args, bool recursive, bool anyName) {
  Expansion out;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (arg == "-" || !fs::is_directory(arg, ec)) {
      out.inputs.push_back({arg, arg == "-" ? "stdin" : fs::path(arg).filename().string(), ""});
      continue;
    }
    if (!recursive) {
      out.problems.push_back({arg, "is a directory (use -r to read the files in it)"});
      continue;
    }
    std::vector<Input> found;
    Walk(arg, anyName, found, out.problems);
    std::sort(found.begin(), found.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    out.inputs.insert(out.inputs.end(), found.begin(), found.end());
  }
  return out;
}

Expansion ExpandListed(const std::vector<std::string>& names, const std::string& base,
                       bool recursive, bool anyName) {
  Expansion out;
  fs::path root = fs::absolute(base.empty() ? "." : base).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "dir/" is dir
  for (const std::string& name : names) {
    std::error_code ec;
    const bool folder = name != "-" && fs::is_directory(name, ec);
    if (folder && !recursive) {
      ++out.skippedFolders;
      continue;
    }
    Input in{name, "stdin", ""};
    if (name != "-") {
      const fs::path rel = fs::absolute(name).lexically_normal().lexically_relative(root);
      if (rel.empty() || *rel.begin() == "..")
        in.unplaced = "has no place below the output directory: it is outside " + root.string() +
                      " (--base names the folder a list's names start from)";
      else
        in.relative = rel.string();
    }
    if (!folder) {
      out.inputs.push_back(std::move(in));
      continue;
    }
    std::vector<Input> found;
    Walk(name, anyName, found, out.problems);
    std::sort(found.begin(), found.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    for (Input& f : found) {
      f.unplaced = in.unplaced;
      if (in.unplaced.empty() && in.relative != ".")
        f.relative = (fs::path(in.relative) / f.relative).string();
      out.inputs.push_back(std::move(f));
    }
  }
  return out;
}

Expected<std::vector<std::string>> ReadNameList(const std::string& path, bool nul) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{std::string("cannot open: ") + std::strerror(errno)};
  std::string text;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  const int err = errno;
  if (fd != STDIN_FILENO) ::close(fd);
  if (n < 0) return Failure{std::string("cannot read: ") + std::strerror(err)};
  std::vector<std::string> names;
  const char end = nul ? '\0' : '\n';
  for (size_t at = 0; at < text.size();) {
    size_t stop = text.find(end, at);
    if (stop == std::string::npos) stop = text.size();
    if (stop > at) names.push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return names;
}

std::string DisplayName(const std::string& path) {
  return path == "-" ? "(stdin)" : path;
}

bool CompleteOutput(const std::string& path, Format format) {
  struct stat out {};
  if (::stat(path.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char tail[64] = {};
  const off_t size = out.st_size;
  const size_t want = static_cast<size_t>(std::min<off_t>(size, sizeof tail));
  const ssize_t n = ::pread(fd, tail, want, size - static_cast<off_t>(want));
  ::close(fd);
  if (n != static_cast<ssize_t>(want)) return false;
  std::string_view end(tail, want);
  while (!end.empty() && std::isspace(static_cast<unsigned char>(end.back()))) end.remove_suffix(1);
  switch (format) {
    case Format::Png:  // the IEND chunk: no data, and its CRC
      return end.ends_with(std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    case Format::Svg:
      return end.ends_with("</svg>");
    case Format::Pdf:
      return end.ends_with("%%EOF");
  }
  return false;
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
