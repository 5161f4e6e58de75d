#include "charts.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace picview::plugin_test {

std::vector<fs::path> Charts() {
  std::vector<fs::path> charts;
  for (const fs::path& dir : {fs::path(PICVIEW_EXAMPLES), fs::path(PICVIEW_CORPUS)}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".pic") charts.push_back(entry.path());
    }
  }
  std::sort(charts.begin(), charts.end());
  return charts;
}

fs::path Demo() {
  return fs::path(PICVIEW_CORPUS) / "pcsig0588-demo.pic";
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  close(out[0]);
  int status = -1;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, bytes};
  return {WEXITSTATUS(status), bytes};
}

std::string Picview(const std::vector<std::string>& args) {
  RunResult r = RunProgram(PICVIEW_BIN, args);
  EXPECT_EQ(r.status, 0) << "picview " << testing::PrintToString(args);
  return r.out;
}

namespace {

// The value of the first `attribute="..."` after `element` in the MIME type.
std::string MimeXmlValue(const std::string& element, const std::string& attribute) {
  const std::string xml = ReadFile(PICVIEW_MIME_XML);
  const size_t at = xml.find(element);
  const std::string key = attribute + "=\"";
  const size_t value = at == std::string::npos ? at : xml.find(key, at);
  if (value == std::string::npos) return {};
  const size_t from = value + key.size();
  return xml.substr(from, xml.find('"', from) - from);
}

}  // namespace

std::string ChartMimeType() {
  return MimeXmlValue("<mime-type", "type");
}

std::string ChartMagic() {
  const std::string escaped = MimeXmlValue("<match type=\"string\"", "value");
  std::string bytes;
  for (size_t i = 0; i < escaped.size();) {
    if (escaped.compare(i, 2, "\\x") == 0) {
      bytes += static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16));
      i += 4;
    } else {
      bytes += escaped[i++];
    }
  }
  return bytes;
}

std::string PicviewPng(const fs::path& chart, int width, int height) {
  std::vector<std::string> args = {"render", chart.string(), "-f", "png", "-o", "-"};
  if (width > 0) args.insert(args.end(), {"-w", std::to_string(width)});
  if (height > 0) args.insert(args.end(), {"--height", std::to_string(height)});
  return Picview(args);
}

}  // namespace picview::plugin_test
