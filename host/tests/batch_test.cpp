// Batches as an archive runs them: every input accounted for, folders that
// cannot be read named, inputs found by content, lists of names, reports,
// and reruns that finish what a killed run left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

// A tree an unprivileged user can walk but for one folder.
TEST(BatchTest, AFolderThatCannotBeReadIsNamedAndCountedAsFailed) {
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "locked");
  fs::create_directories(tree / "open");
  fs::copy_file(kDemo, tree / "open" / "a.pic");
  fs::copy_file(kDemo, tree / "locked" / "b.pic");
  fs::create_directories(dir / "out");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir / "out", fs::perms::all);
  fs::permissions(tree / "locked", fs::perms::none);
  RunOptions user;
  user.unprivileged = true;
  const std::string picview = CopyOfPicview(dir / "tools").string();
  if (test::Run(picview, {"identify", (tree / "open" / "a.pic").string()}, user).status != 0)
    GTEST_SKIP() << "cannot run picview as an unprivileged user here";
  if (test::Run(picview, {"identify", "-r", tree.string()}, user).out.find("b.pic") !=
      std::string::npos)
    GTEST_SKIP() << "this user can read a folder of mode 000";

  const std::string locked =
      "picview: " + (tree / "locked").string() + ": cannot read folder: Permission denied\n";
  const RunResult render = test::Run(
      picview, {"render", "-r", tree.string(), "-d", (dir / "out").string(), "-j", "2"}, user);
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(render.err, locked + "picview: 1 converted, 0 refused, 1 failed\n");
  EXPECT_EQ(FilesIn(dir / "out"), std::set<std::string>{"open/a.png"});

  const RunResult identify = test::Run(picview, {"identify", "-r", tree.string()}, user);
  EXPECT_EQ(identify.status, 1);
  EXPECT_EQ(identify.err, locked);
  EXPECT_TRUE(Contains(identify.out, "a.pic: Lotus PIC")) << identify.out;

  // The folder given is the one that cannot be read.
  const RunResult whole = test::Run(picview, {"identify", "-r", (tree / "locked").string()}, user);
  EXPECT_EQ(whole.status, 1);
  EXPECT_EQ(whole.err, locked);
  EXPECT_EQ(whole.out, "");
  fs::permissions(tree / "locked", fs::perms::owner_all);
}

TEST(BatchTest, TheSameInputTwiceIsConvertedOnce) {
  ScratchDir dir;
  fs::copy_file(kDemo, dir / "a.pic");
  const std::string payroll = (kCorpus / "pcsig0571-payroll.pic").string();
  RunOptions here;
  here.cwd = dir.path();
  const RunResult r = Picview(
      {"render", "a.pic", "a.pic", "./a.pic", payroll, payroll, "-d", "out", "-j", "2"}, here);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "picview: 2 converted, 0 refused, 0 failed\n");
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"a.png", "pcsig0571-payroll.png"}));
  // Beside the input, under two spellings of its name.
  const RunResult beside = Picview({"render", "a.pic", "./a.pic"}, here);
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.err, "");
  EXPECT_TRUE(fs::exists(dir / "a.png"));
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Rows of RFC 4180 CSV.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  rows.pop_back();  // after the last line break
  return rows;
}

// Names are bytes: JSON and CSV stay valid UTF-8 and give the exact bytes
// back; a problem line stays one line.
TEST(BatchTest, NamesThatAreNotPlainTextSurviveEveryRecord) {
  ScratchDir dir;
  const std::string notUtf8 = (dir / "bad\xff.pic").string();
  const std::string newline = (dir / "two\nlines, \"quoted\".pic").string();
  fs::copy_file(kDemo, notUtf8);
  fs::copy_file(kDemo, newline);

  const RunResult json = Picview({"identify", "--json", notUtf8, newline});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  const auto first = nlohmann::json::parse(lines[0]);  // throws on bytes that are not UTF-8
  EXPECT_EQ(first["file"], (dir / "bad\xEF\xBF\xBD.pic").string());
  EXPECT_EQ(FromHex(first["file_hex"]), notUtf8);
  const auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["file"], newline);
  EXPECT_FALSE(second.contains("file_hex"));

  const RunResult csv = Picview({"identify", "--csv", notUtf8, newline});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_NO_THROW((void)nlohmann::json(csv.out).dump());  // valid UTF-8
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
  EXPECT_EQ(rows[0].back(), "file_hex");
  EXPECT_EQ(FromHex(rows[1].back()), notUtf8);
  EXPECT_EQ(rows[2][0], newline);
  EXPECT_EQ(rows[2].back(), "");

  // A batch keeps the exact names too, in its outputs and its report.
  const fs::path report = dir / "run.jsonl";
  const RunResult batch = Picview({"render", notUtf8, newline, "-d", (dir / "out").string(), "-j",
                                   "2", "-f", "svg", "--report", report.string()});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(FilesIn(dir / "out"),
            (std::set<std::string>{"bad\xff.svg", "two\nlines, \"quoted\".svg"}));
  std::set<std::string> reported;
  for (const std::string& line : Lines(ReadFile(report))) {
    const auto j = nlohmann::json::parse(line);
    reported.insert(j.contains("input_hex") ? FromHex(j["input_hex"])
                                            : j["input"].get<std::string>());
  }
  EXPECT_EQ(reported, (std::set<std::string>{notUtf8, newline}));

  const std::string escape = (dir / "esc\x1b[2J\n.pic").string();
  WriteFile(escape, std::string("not a chart"));
  const RunResult problem = Picview({"render", escape, "-o", (dir / "x.png").string()});
  EXPECT_EQ(problem.status, 1);
  EXPECT_EQ(problem.err, "picview: " + dir.path().string() +
                             "/esc\\x1B[2J\\n.pic: not a Lotus PIC file (--force reads it "
                             "anyway)\n");
}

std::map<std::string, nlohmann::json> ReportByInput(const std::string& text) {
  std::map<std::string, nlohmann::json> records;
  for (const std::string& line : Lines(text)) {
    const auto j = nlohmann::json::parse(line);
    EXPECT_TRUE(records.emplace(j["input"], j).second) << "twice: " << line;
  }
  return records;
}

TEST(BatchTest, AReportAccountsForEveryInput) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  fs::copy_file(kDemo, dir / "in" / "demo.pic");
  WriteFile(dir / "in" / "notes.pic", std::string("not a chart"));
  const std::string in = (dir / "in").string(), gone = (dir / "gone.pic").string();
  for (const char* name : {"run.jsonl", "run.CSV"}) {
    const fs::path report = dir / name;
    const RunResult r = Picview({"render", "-r", in, gone, "-d", (dir / "out").string(), "-j", "2",
                                 "--report", report.string()});
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::vector<std::string>> rows;  // input -> fields
    if (fs::path(name).extension() == ".CSV") {
      const auto csv = ParseCsv(ReadFile(report));
      ASSERT_EQ(csv.size(), 4u) << ReadFile(report);
      EXPECT_EQ(csv[0], (std::vector<std::string>{"input", "outcome", "reason", "output", "lines",
                                                  "polygons", "texts", "bytes", "ms", "input_hex",
                                                  "output_hex"}));
      for (size_t i = 1; i < csv.size(); ++i) rows[csv[i][0]] = csv[i];
    } else {
      for (const auto& [input, j] : ReportByInput(ReadFile(report)))
        rows[input] = {input,
                       j["outcome"],
                       j.value("reason", ""),
                       j.value("output", ""),
                       std::to_string(j["lines"].get<int>()),
                       std::to_string(j["polygons"].get<int>()),
                       std::to_string(j["texts"].get<int>()),
                       std::to_string(j["bytes"].get<int>())};
    }
    ASSERT_EQ(rows.size(), 3u);
    const auto& demo = rows[(dir / "in" / "demo.pic").string()];
    ASSERT_GE(demo.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(demo.begin() + 1, demo.begin() + 8),
              (std::vector<std::string>{"converted", "", (dir / "out" / "demo.png").string(), "20",
                                        "15", "23", "930"}));
    EXPECT_EQ(rows[(dir / "in" / "notes.pic").string()][1], "refused");
    EXPECT_EQ(rows[(dir / "in" / "notes.pic").string()][2],
              "not a Lotus PIC file (--force reads it anyway)");
    EXPECT_EQ(rows[gone][1], "failed");
    EXPECT_EQ(rows[gone][2], "cannot open: No such file or directory");
  }
}

TEST(BatchTest, ARerunKeepsOnlyCompleteOutputsNoOlderThanTheirInputs) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& n : names) fs::copy_file(kDemo, dir / "in" / (n + ".pic"));
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  RunOptions dated;  // a PDF records when it was made
  dated.env = {"SOURCE_DATE_EPOCH=0"};
  for (const char* format : {"png", "svg", "pdf"}) {
    fs::remove_all(dir / "out");
    ASSERT_EQ(Picview({"render", "-r", in, "-d", out, "-f", format}, dated).status, 0);
    const std::string ext = std::string(".") + format;
    std::map<std::string, std::string> first;  // the SVG names its input
    for (const std::string& n : names) first[n] = ReadFile(dir / "out" / (n + ext));
    const std::string whole = first["a"];
    WriteFile(dir / "out" / ("a" + ext), whole.substr(0, whole.size() / 2));  // cut short
    WriteFile(dir / "out" / ("b" + ext),
              first["b"] + std::string(10, '\0'));  // ends in other bytes
    fs::remove(dir / "out" / ("c" + ext));
    fs::last_write_time(dir / "in" / "d.pic",
                        fs::last_write_time(dir / "out" / ("d" + ext)) + std::chrono::seconds(5));
    const fs::path report = dir / "again.jsonl";
    const RunResult r = Picview({"render", "-r", in, "-d", out, "-f", format, "--skip-existing",
                                 "--report", report.string()},
                                dated);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "picview: 4 converted, 1 skipped, 0 refused, 0 failed\n") << format;
    const auto records = ReportByInput(ReadFile(report));
    for (const std::string& n : names) {
      EXPECT_EQ(records.at((dir / "in" / (n + ".pic")).string())["outcome"],
                n == "e" ? "skipped" : "converted")
          << n << ext;
      EXPECT_TRUE(ReadFile(dir / "out" / (n + ext)) == first[n]) << n << ext;
    }
  }
}

TEST(BatchTest, InputsComeFromAListOfNames) {
  ScratchDir dir;
  const std::vector<std::string> names = {"plain.pic", "with space.pic", "new\nline.pic"};
  for (const std::string& n : names) fs::copy_file(kDemo, dir / n);
  const std::string out = (dir / "out").string();
  WriteFile(dir / "list", (dir / names[0]).string() + "\n\n" + (dir / names[1]).string() + "\n");
  const RunResult lines = Picview({"render", "--files-from", (dir / "list").string(), "-d", out});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"plain.png", "with space.png"}));

  fs::remove_all(dir / "out");
  RunOptions in;
  for (const std::string& n : names) in.input += (dir / n).string() + std::string(1, '\0');
  const RunResult nul = Picview({"render", "--files-from", "-", "-0", kDemo, "-d", out}, in);
  EXPECT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(nul.err, "picview: 4 converted, 0 refused, 0 failed\n");
  EXPECT_TRUE(FilesIn(dir / "out").count("new\nline.png"));

  const RunResult missing = Picview({"identify", "--files-from", (dir / "nothing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "picview: " + (dir / "nothing").string() +
                             ": cannot open: No such file or directory\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "-0", kDemo, "-d", out},
        {"render", "--files-from", "-", "-", "-d", out},
        {"identify"}}) {
    const RunResult usage = Picview(args);
    EXPECT_EQ(usage.status, 2) << usage.err;
    EXPECT_EQ(Lines(usage.err).size(), 1u) << usage.err;
  }
}

TEST(BatchTest, QuietLeavesOnlyTheProblems) {
  ScratchDir dir;
  WriteFile(dir / "notes.pic", std::string("not a chart"));
  RunOptions tty;
  tty.stderrOnTerminal = true;
  const RunResult r = Picview(
      {"render", kDemo, (dir / "notes.pic").string(), "-d", (dir / "out").string(), "-q"}, tty);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "picview: " + (dir / "notes.pic").string() +
                       ": not a Lotus PIC file (--force reads it anyway)\r\n");
  EXPECT_EQ(Picview({"render", kDemo, "-q", "-v"}).status, 2);
}

TEST(BatchTest, AnyNameFindsChartsByTheirFirstBytes) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  fs::copy_file(kDemo, dir / "in" / "chart.pic");
  fs::copy_file(kDemo, dir / "in" / "CHART1");
  WriteFile(dir / "in" / "notes.txt", std::string("not a chart at all, longer than a header"));
  WriteFile(dir / "in" / "tiny", std::string("\x01"));
  const std::string in = (dir / "in").string();
  const RunResult byName = Picview({"identify", "-r", in});
  EXPECT_EQ(Lines(byName.out).size(), 1u) << byName.out;
  const RunResult byContent = Picview({"identify", "-r", "--any-name", in});
  EXPECT_EQ(byContent.status, 0) << byContent.err;
  const auto lines = Lines(byContent.out);
  ASSERT_EQ(lines.size(), 2u) << byContent.out;
  EXPECT_EQ(lines[0].rfind((dir / "in" / "CHART1").string() + ": Lotus PIC", 0), 0u);
  const RunResult render =
      Picview({"render", "-r", "--any-name", in, "-d", (dir / "out").string(), "-f", "svg"});
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"CHART1.svg", "chart.svg"}));
}

// A batch killed at a random moment, then run again: no temporary file
// outlives the rerun, every output there at any time is whole, and the rerun
// converts exactly what was missing. The killed run's report, up to its last
// whole line, names only outputs that were complete.
TEST(BatchTest, ARunKilledAnywhereIsFinishedByTheNext) {
  ScratchDir dir;
  constexpr int kFiles = 2000, kCharts = 10;
  std::vector<std::string> expected(kCharts);
  for (int c = 0; c < kCharts; ++c) {
    const fs::path chart = dir / ("chart" + std::to_string(c) + ".pic");
    WriteFile(chart, Pic().Move(100, 100).Line(static_cast<uint16_t>(300 * c + 200), 2000).End());
    const fs::path png = dir / ("chart" + std::to_string(c) + ".png");
    ASSERT_EQ(Picview({"render", chart.string(), "-o", png.string(), "-w", "48"}).status, 0);
    expected[c] = PngWithoutXmp(ReadFile(png));
  }
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder = dir / "in" / std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    fs::copy_file(dir / ("chart" + std::to_string(i % kCharts) + ".pic"),
                  folder / (std::to_string(i) + ".pic"));
  }
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  const auto outputOf = [&](int i) {
    return dir / "out" / std::to_string(i / 100) / (std::to_string(i) + ".png");
  };

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  const int delayMs = std::uniform_int_distribution<int>(50, 1500)(random);
  SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms (seed " + std::to_string(seed) +
               ")");
  const std::string first = (dir / "first.jsonl").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    const std::vector<std::string> args = {PICVIEW_BIN, "render", "-r", in,  "-d",       out,
                                           "-w",        "48",     "-j", "4", "--report", first};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PICVIEW_BIN, argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  kill(-pid, SIGKILL);  // the batch and its workers at once
  waitpid(pid, nullptr, 0);
  // Workers are in its group; none may still be writing when we look.
  while (kill(-pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  int there = 0;
  for (int i = 0; i < kFiles; ++i) {
    if (!fs::exists(outputOf(i))) continue;
    ++there;
    EXPECT_TRUE(PngWithoutXmp(ReadFile(outputOf(i))) == expected[i % kCharts])
        << outputOf(i) << " is not whole";
  }
  RecordProperty("outputs_when_killed", there);
  const std::string firstReport = ReadFile(first);
  // Whole lines only: the kill may have cut the last one short.
  std::vector<std::string> wholeLines = Lines(firstReport);
  if (!firstReport.empty() && !firstReport.ends_with('\n')) wholeLines.pop_back();
  for (const std::string& line : wholeLines) {
    const auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["outcome"], "converted");
    EXPECT_TRUE(fs::exists(j["output"].get<std::string>())) << line;
  }

  const fs::path again = dir / "again.jsonl";
  const RunResult rerun = Picview({"render", "-r", in, "-d", out, "-w", "48", "-j", "4",
                                   "--skip-existing", "--report", again.string()});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.err, "picview: " + std::to_string(kFiles - there) + " converted, " +
                           std::to_string(there) + " skipped, 0 refused, 0 failed\n");
  const auto records = ReportByInput(ReadFile(again));
  EXPECT_EQ(records.size(), static_cast<size_t>(kFiles));
  std::set<std::string> left = FilesIn(dir / "out");
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(PngWithoutXmp(ReadFile(outputOf(i))) == expected[i % kCharts]) << outputOf(i);
    left.erase(fs::relative(outputOf(i), dir / "out").string());
  }
  EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();
}

}  // namespace
}  // namespace picview::test
