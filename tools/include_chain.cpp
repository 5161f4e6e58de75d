// include_chain: the longest chain of includes among the files of one folder
// of the project (a.cpp includes b.h, which includes c.h, ...), counted in
// files. A deep chain is what makes a change to one header rebuild
// half the tree and what a reader has to follow to know what a file sees.
//
//   include_chain ROOT FOLDER [--most N]
//
// Only "quoted" includes that name a file of FOLDER (from ROOT, ROOT/include
// or the including file's folder) count; system headers, generated files and
// headers of other folders (what the folder cannot change) do not. With --most, a chain longer than
// N files is an error (exit status 1).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Graph {
 public:
  Graph(fs::path root, fs::path folder) : root_(std::move(root)), folder_(std::move(folder)) {}

  // The longest chain from `file`, `file` first.
  const std::vector<fs::path>& LongestFrom(const fs::path& file) {
    if (auto it = longest_.find(file); it != longest_.end()) return it->second;
    std::vector<fs::path> best;
    if (open_.insert(file).second) {  // a cycle adds nothing
      for (const fs::path& next : Includes(file)) {
        const std::vector<fs::path>& chain = LongestFrom(next);
        if (chain.size() > best.size()) best = chain;
      }
      open_.erase(file);
    }
    best.insert(best.begin(), file);
    return longest_[file] = std::move(best);
  }

 private:
  std::vector<fs::path> Includes(const fs::path& file) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<fs::path> out;
    std::ifstream in(file);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, kInclude))
        if (auto found = Resolve(file, m[1].str())) out.push_back(*found);
    return out;
  }

  std::optional<fs::path> Resolve(const fs::path& from, const std::string& name) const {
    for (const fs::path& base : {root_, root_ / "include", from.parent_path()}) {
      std::error_code ec;
      const fs::path candidate = fs::weakly_canonical(base / name, ec);
      if (ec || !fs::is_regular_file(candidate, ec)) continue;
      const fs::path inside = candidate.lexically_relative(folder_);
      if (inside.empty() || *inside.begin() == "..") return std::nullopt;
      return candidate;
    }
    return std::nullopt;
  }

  fs::path root_, folder_;
  std::map<fs::path, std::vector<fs::path>> longest_;
  std::set<fs::path> open_;
};

int Usage() {
  std::fputs("usage: include_chain ROOT FOLDER [--most N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return Usage();
  std::optional<size_t> most;
  if (argc == 5) {
    if (std::string(argv[3]) != "--most") return Usage();
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[4], &end, 10);
    if (end == argv[4] || *end != '\0') return Usage();
    most = n;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(argv[1], ec);
  const fs::path folder = fs::canonical(root / argv[2], ec);
  if (ec || !fs::is_directory(folder)) {
    std::fprintf(stderr, "include_chain: %s is no folder of %s\n", argv[2], argv[1]);
    return 2;
  }
  std::vector<fs::path> starts;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".c"))
      starts.push_back(entry.path());
  }
  std::sort(starts.begin(), starts.end());  // the same answer on every file system
  Graph graph(root, folder);
  std::vector<fs::path> longest;
  for (const fs::path& start : starts) {
    const std::vector<fs::path>& chain = graph.LongestFrom(start);
    if (chain.size() > longest.size()) longest = chain;
  }
  std::printf("longest include chain from %s: %zu files\n", argv[2], longest.size());
  for (size_t i = 0; i < longest.size(); ++i)
    std::printf("  %s%s\n", i ? "-> " : "", longest[i].lexically_relative(root).c_str());
  if (most && longest.size() > *most) {
    std::fprintf(stderr, "include_chain: a chain of %zu files, more than %zu\n", longest.size(),
                 *most);
    return 1;
  }
  return 0;
}
