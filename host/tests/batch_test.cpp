// Batches as an archive runs them: every input accounted for, folders that
// cannot be read named, inputs found by content, lists of names, reports,
// and reruns that finish what a killed run left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "host/batch/output_file.h"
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
  // The user picview runs as has to pass through the scratch folder and create files in out, so
  // both are opened to everyone. The folder "open" keeps the mode it was created with.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir / "out", fs::perms::all);
  // Closed only now, after b.pic was copied in: an ordinary user could no longer add files to a
  // folder of mode 000.
  fs::permissions(tree / "locked", fs::perms::none);
  RunOptions user;
  user.unprivileged = true;
  const std::string picview = CopyOfPicview(dir / "tools").string();
  // Two probes come before any expectation. This one asks whether the other user can run picview
  // on a readable chart at all. The next asks whether mode 000 really keeps that user out, which
  // shows by b.pic being absent from the listing. If either fails, the machine cannot set up the
  // case, and the test is skipped, not failed.
  if (test::Run(picview, {"identify", (tree / "open" / "a.pic").string()}, user).status != 0)
    GTEST_SKIP() << "cannot run picview as an unprivileged user here";
  if (test::Run(picview, {"identify", "-r", tree.string()}, user).out.find("b.pic") !=
      std::string::npos)
    GTEST_SKIP() << "this user can read a folder of mode 000";

  // The whole line is compared, system error text included, and both commands must word it alike.
  // render adds its summary after it, while identify prints nothing else on standard error.
  const std::string locked =
      "picview: " + (tree / "locked").string() + ": cannot read folder: Permission denied\n";
  const RunResult render = test::Run(
      picview, {"render", "-r", tree.string(), "-d", (dir / "out").string(), "-j", "2"}, user);
  EXPECT_EQ(render.status, 1);
  // The one failure is the folder itself: b.pic inside it cannot be seen, so it is not counted.
  // The chart in "open" is still converted, and the status is 1 all the same.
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
  // Gives the owner access again, without which the contents of the folder could not be listed or
  // removed by an ordinary user.
  fs::permissions(tree / "locked", fs::perms::owner_all);
}

// Five arguments name two files: a.pic under two spellings and three mentions, payroll twice.
// Inputs have to be told apart by the file they lead to, not by their text, or "./a.pic" would be
// a third conversion to out/a.png.
TEST(BatchTest, TheSameInputTwiceIsConvertedOnce) {
  ScratchDir dir;
  fs::copy_file(kDemo, dir / "a.pic");
  const std::string payroll = (kCorpus / "pcsig0571-payroll.pic").string();
  RunOptions here;
  // The relative names, "out" among them, are resolved from here, which is why the results are
  // looked for in the scratch folder.
  here.cwd = dir.path();
  const RunResult r = Picview(
      {"render", "a.pic", "a.pic", "./a.pic", payroll, payroll, "-d", "out", "-j", "2"}, here);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "picview: 2 converted, 0 refused, 0 failed\n");
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"a.png", "pcsig0571-payroll.png"}));
  // Beside the input, under two spellings of its name.
  const RunResult beside = Picview({"render", "a.pic", "./a.pic"}, here);
  // Once the duplicate is dropped a single input is left, and for that no summary is expected:
  // standard error stays empty, unlike the run of two inputs above.
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.err, "");
  EXPECT_TRUE(fs::exists(dir / "a.png"));
}

// Turns pairs of hex digits back into bytes: "62ff" gives 'b' and the byte 0xFF. An odd last digit
// is dropped, and a pair that does not start like a number makes stoi throw. An empty string gives
// an empty string, which callers use to tell that a record carries no hex form.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Rows of RFC 4180 CSV.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starts with one row of one empty cell, so that rows.back().back() exists from the first
  // character on. The text a,"b""c" and a line break becomes the cells a and b"c, followed by a
  // fresh row that is taken off at the end.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote must be looked for before the single one, which would otherwise close
      // the cell. It stands for one quote, so the second character of the pair is stepped over.
      // The bounds check covers a quote that is the last character of the text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Inside quotes commas and line breaks are data. This is what lets a file name with a line
        // break stay in one cell.
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else {
      // A CR outside quotes is no row end here and stays in the cell. Rows ending in CR LF would
      // therefore show up as a last column that does not compare equal.
      rows.back().back() += c;
    }
  }
  // Each line break opened a new row, so the text has to end in one: from "a", a line break and
  // "b" without a final break, the row holding b would be lost and a row count below would fail.
  // Empty text gives no rows.
  rows.pop_back();  // after the last line break
  return rows;
}

// Names are bytes: JSON and CSV stay valid UTF-8 and give the exact bytes
// back; a problem line stays one line.
TEST(BatchTest, NamesThatAreNotPlainTextSurviveEveryRecord) {
  ScratchDir dir;
  // The byte 0xFF occurs nowhere in valid UTF-8, so this name cannot be put into JSON as it is.
  // The other name is valid UTF-8 but holds a line break, a comma and quotes, the characters that
  // CSV has to quote.
  const std::string notUtf8 = (dir / "bad\xff.pic").string();
  const std::string newline = (dir / "two\nlines, \"quoted\".pic").string();
  fs::copy_file(kDemo, notUtf8);
  fs::copy_file(kDemo, newline);

  const RunResult json = Picview({"identify", "--json", notUtf8, newline});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  const auto first = nlohmann::json::parse(lines[0]);  // throws on bytes that are not UTF-8
  // EF BF BD is U+FFFD in UTF-8: the one bad byte became one replacement character. The
  // replacement loses which byte it was, so file_hex carries the whole path, folder included.
  EXPECT_EQ(first["file"], (dir / "bad\xEF\xBF\xBD.pic").string());
  EXPECT_EQ(FromHex(first["file_hex"]), notUtf8);
  const auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["file"], newline);
  // A name that JSON can hold exactly gets no hex member. Its line break and quotes are escaped by
  // JSON itself and come back on parsing.
  EXPECT_FALSE(second.contains("file_hex"));

  const RunResult csv = Picview({"identify", "--csv", notUtf8, newline});
  EXPECT_EQ(csv.status, 0) << csv.err;
  // Building a json string from the text checks nothing; it is dump() that throws on bytes that
  // are not UTF-8.
  EXPECT_NO_THROW((void)nlohmann::json(csv.out).dump());  // valid UTF-8
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  // A comma, quote or line break of the name that was not quoted would split a row, which shows
  // here as a row of another width than the header.
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
  EXPECT_EQ(rows[0].back(), "file_hex");
  EXPECT_EQ(FromHex(rows[1].back()), notUtf8);
  EXPECT_EQ(rows[2][0], newline);
  // In CSV the column is there for each row, so a name that needed no replacement has an empty
  // cell where JSON leaves the member out.
  EXPECT_EQ(rows[2].back(), "");

  // A batch keeps the exact names too, in its outputs and its report.
  const fs::path report = dir / "run.jsonl";
  const RunResult batch = Picview({"render", notUtf8, newline, "-d", (dir / "out").string(), "-j",
                                   "2", "-f", "svg", "--report", report.string()});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(FilesIn(dir / "out"),
            (std::set<std::string>{"bad\xff.svg", "two\nlines, \"quoted\".svg"}));
  // A set, because two workers may finish in either order. The exact name is taken from the hex
  // member when there is one, and from the plain member otherwise.
  std::set<std::string> reported;
  for (const std::string& line : Lines(ReadFile(report))) {
    const auto j = nlohmann::json::parse(line);
    reported.insert(j.contains("input_hex") ? FromHex(j["input_hex"])
                                            : j["input"].get<std::string>());
  }
  EXPECT_EQ(reported, (std::set<std::string>{notUtf8, newline}));

  // An escape sequence and a line break in a name would reach the terminal through the problem
  // line. The expected text has them spelled out in visible characters, \x1B and \n. The content
  // is no chart, so that there is a problem to report.
  const std::string escape = (dir / "esc\x1b[2J\n.pic").string();
  WriteFile(escape, std::string("not a chart"));
  const RunResult problem = Picview({"render", escape, "-o", (dir / "x.png").string()});
  EXPECT_EQ(problem.status, 1);
  EXPECT_EQ(problem.err, "picview: " + dir.path().string() +
                             "/esc\\x1B[2J\\n.pic: not a Lotus PIC file (--force reads it "
                             "anyway)\n");
}

// A CSV opened in a spreadsheet runs no formula a name brings: a cell that
// begins with = + - @, a tab or a CR gets a ' first, control characters
// become U+FFFD, and the hex column gives the exact name back.
TEST(BatchTest, CsvCellsFromNamesAreNeitherFormulasNorControls) {
  ScratchDir dir;
  struct Case {
    std::string name;
    std::string cell;
  };
  // The escape row has three controls in four bytes: ESC, BEL, and U+009B, which takes two bytes
  // in UTF-8. Each becomes one U+FFFD. A tab or CR at the start is kept behind the added quote
  // mark. The last row shows that = matters only as the first character.
  const Case cases[] = {
      {"=HYPERLINK(\"x.example\",\"y\").pic", "'=HYPERLINK(\"x.example\",\"y\").pic"},
      {"+1.pic", "'+1.pic"},
      {"-2.pic", "'-2.pic"},
      {"@sum.pic", "'@sum.pic"},
      {"\tt.pic", "'\tt.pic"},
      {"\rr.pic", "'\rr.pic"},
      {"esc\x1b[2J\a\xc2\x9b.pic", "esc\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD.pic"},
      {"a=b.pic", "a=b.pic"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    fs::copy_file(kDemo, dir / c.name);
    names.push_back(c.name);
  }
  // The names are given relative to this folder. With a full path each cell would begin with a
  // slash, and the rule for first characters would not be tested.
  RunOptions here;
  here.cwd = dir.path();
  std::vector<std::string> args = {"identify", "--csv"};
  // "-2.pic" goes in as it stands and has to be taken for an input, not for an option.
  args.insert(args.end(), names.begin(), names.end());
  const RunResult id = Picview(args, here);
  EXPECT_EQ(id.status, 0) << id.err;
  std::vector<std::string> report = {"render", "-d", "out", "-f", "svg", "--report", "run.csv"};
  report.insert(report.end(), names.begin(), names.end());
  const RunResult batch = Picview(report, here);
  EXPECT_EQ(batch.status, 0) << batch.err;
  // The rows of identify are matched to the cases by position, in the order of the arguments.
  // Those of the report are looked up by their first cell, so the order in which a batch finishes
  // its inputs does not matter.
  const auto identified = ParseCsv(id.out), reported = ParseCsv(ReadFile(dir / "run.csv"));
  ASSERT_EQ(identified.size(), std::size(cases) + 1) << id.out;
  ASSERT_EQ(reported.size(), std::size(cases) + 1);
  std::map<std::string, std::vector<std::string>> byCell;
  for (size_t i = 1; i < reported.size(); ++i) byCell[reported[i][0]] = reported[i];
  // Found by its heading, as input_hex is not the last column of a report, whereas in the identify
  // listing the hex column is the last and back() reaches it.
  const auto inputHex = std::find(reported[0].begin(), reported[0].end(), "input_hex");
  ASSERT_NE(inputHex, reported[0].end());
  const size_t hexColumn = static_cast<size_t>(inputHex - reported[0].begin());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.cell);
    const auto& row = identified[i + 1];
    EXPECT_EQ(row[0], c.cell);
    EXPECT_EQ(row[3], "930");  // numbers as they are
    // An empty hex cell means that the visible cell is the exact name. "a=b.pic" takes that way;
    // "=HYPERLINK..." got a quote mark in front, so its name has to come back from the hex.
    EXPECT_EQ(FromHex(row.back()).empty() ? row[0] : FromHex(row.back()), c.name);
    // Stops here if the cell is missing: operator[] would add an empty record, and reading its hex
    // column would run past the end.
    ASSERT_TRUE(byCell.count(c.cell));
    const auto& record = byCell[c.cell];
    EXPECT_EQ(FromHex(record[hexColumn]).empty() ? record[0] : FromHex(record[hexColumn]), c.name);
  }
  // Standard input is "-" in the report, no formula.
  RunOptions chart = here;
  // Here a cell that starts with - is not a file name, so no quote mark is expected. The line
  // break in the text searched for ties the match to the start of a row.
  chart.input = ReadFile(kDemo);
  ASSERT_EQ(Picview({"render", "-", kDemo, "-d", "out2", "--report", "in.csv"}, chart).status, 0);
  EXPECT_TRUE(Contains(ReadFile(dir / "in.csv"), "\n-,converted,")) << ReadFile(dir / "in.csv");
}

// Indexes a JSON Lines report by its "input" member. A second record for one input fails the test
// but not the run of it, and the first is kept. The plain member is the key, not the hex one, so
// this suits inputs whose names are valid UTF-8.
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
  // The upper case extension is deliberate: it must select CSV as "csv" would. Both rounds write
  // to the same out folder, and without --skip-existing the second converts demo.pic again, so
  // both expect the same record.
  for (const char* name : {"run.jsonl", "run.CSV"}) {
    const fs::path report = dir / name;
    const RunResult r = Picview({"render", "-r", in, gone, "-d", (dir / "out").string(), "-j", "2",
                                 "--report", report.string()});
    EXPECT_EQ(r.status, 1);
    // Both formats are brought to one shape, the first eight columns of the CSV header from input
    // to bytes, so that the checks after the branches serve both.
    std::map<std::string, std::vector<std::string>> rows;  // input -> fields
    if (fs::path(name).extension() == ".CSV") {
      const auto csv = ParseCsv(ReadFile(report));
      ASSERT_EQ(csv.size(), 4u) << ReadFile(report);
      EXPECT_EQ(csv[0], (std::vector<std::string>{"input", "outcome", "reason", "output", "lines",
                                                  "polygons", "texts", "bytes", "ms", "warnings",
                                                  "input_hex", "output_hex"}));
      for (size_t i = 1; i < csv.size(); ++i) rows[csv[i][0]] = csv[i];
    } else {
      // Reason and output may be absent from a JSON record, hence the empty default. The four
      // numbers are required for each outcome, refused and failed too: get<int> throws if one is
      // missing.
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
    // Seven fields are compared, outcome to bytes. The time in ms, which follows them in the CSV,
    // differs from run to run and is left out.
    EXPECT_EQ(std::vector<std::string>(demo.begin() + 1, demo.begin() + 8),
              (std::vector<std::string>{"converted", "", (dir / "out" / "demo.png").string(), "20",
                                        "15", "23", "930"}));
    EXPECT_EQ(rows[(dir / "in" / "notes.pic").string()][1], "refused");
    EXPECT_EQ(rows[(dir / "in" / "notes.pic").string()][7], "11");  // its size, though not read
    EXPECT_EQ(rows[(dir / "in" / "notes.pic").string()][2],
              "not a Lotus PIC file (--force reads it anyway)");
    EXPECT_EQ(rows[gone][1], "failed");
    EXPECT_EQ(rows[gone][2], "cannot open: No such file or directory");
  }
}

// Warnings are counted in the summary, -q or not, and every one is carried
// in the report; the real charts have none.
TEST(BatchTest, WarningsAreCountedAndReported) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  for (const char* name : {"pcsig0588-demo.pic", "pcsig0571-payroll.pic", "pcsig1875-rfp_aset.pic"})
    fs::copy_file(kCorpus / name, dir / "in" / name);
  const std::string off = (dir / "in" / "off.pic").string();
  // Both objects are placed off the page. The messages number what is drawn, starting from 0, and
  // do not count the moves: the line is object 0 and the string is object 1, although each has a
  // Move before it.
  WriteFile(off, Pic().Move(3300, 100).Line(3400, 200).Move(1, 1075).Text(0x17, "YAXIS").End());
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  const std::string warned =
      "picview: " + off + ": warning: line (object 0) lies wholly outside the page\n" +
      "picview: " + off + ": warning: string \"YAXIS\" (object 1) lies wholly outside the page\n";

  const RunResult r =
      Picview({"render", "-r", in, "-d", out, "--report", (dir / "r.jsonl").string()});
  EXPECT_EQ(r.status, 0);
  // Warnings leave the outcome alone: the chart is among the 4 converted and the status is 0. They
  // appear in the summary only as a number at its end.
  EXPECT_EQ(r.err, warned + "picview: 4 converted, 0 refused, 0 failed, 2 warnings\n");
  const auto records = ReportByInput(ReadFile(dir / "r.jsonl"));
  ASSERT_EQ(records.size(), 4u);
  for (const auto& [input, j] : records) {
    SCOPED_TRACE(input);
    EXPECT_EQ(j["outcome"], "converted");
    if (input != off) {
      // A JSON record without warnings has no such member at all, while the CSV below writes a 0
      // in that column.
      EXPECT_FALSE(j.contains("warnings"));
      continue;
    }
    EXPECT_EQ(
        j["warnings"],
        nlohmann::json::parse(R"(["line (object 0) lies wholly outside the page",)"
                              R"( "string \"YAXIS\" (object 1) lies wholly outside the page"])"));
  }

  const RunResult quiet =
      Picview({"render", "-r", in, "-d", out, "-q", "--report", (dir / "r.csv").string()});
  EXPECT_EQ(quiet.status, 0);
  // With -q the summary goes, but the two warning lines stay exactly as they were.
  EXPECT_EQ(quiet.err, warned);
  const auto csv = ParseCsv(ReadFile(dir / "r.csv"));
  ASSERT_EQ(csv.size(), 5u);
  // The CSV column holds the number of warnings, 2 for the chart drawn off the page, where the
  // JSON record holds their texts.
  for (size_t i = 1; i < csv.size(); ++i) EXPECT_EQ(csv[i][9], csv[i][0] == off ? "2" : "0");
}

// Every file below `dir`, link or not, and what it holds.
using Snapshot = std::map<std::string, std::string>;
// Links are asked about first, since is_regular_file follows them. A link is recorded by its
// target, so putting a file with the same bytes in its place still counts as a change. Folders are
// not recorded: a new empty folder goes unnoticed.
Snapshot SnapshotOf(const fs::path& dir) {
  Snapshot files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_symlink())
      files[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      files[e.path().string()] = ReadFile(e.path());
  return files;
}

// The files made, changed or gone since `before`.
std::set<std::string> ChangedSince(const Snapshot& before, const fs::path& dir) {
  // Compares in both directions. From a=1, b=2 to a=1, b=3, c=4 the first loop finds b and the
  // second finds c; a file that is gone is found by the first.
  const Snapshot now = SnapshotOf(dir);
  std::set<std::string> changed;
  for (const auto& [name, bytes] : before)
    if (auto it = now.find(name); it == now.end() || it->second != bytes) changed.insert(name);
  for (const auto& [name, bytes] : now)
    if (!before.count(name)) changed.insert(name);
  return changed;
}

// A report that would take the place of what the batch reads or writes is
// refused before anything is written.
TEST(BatchTest, AReportNeverTakesThePlaceOfAnInputAListOrAnOutput) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  const std::string chart = (dir / "in" / "chart.pic").string();
  fs::copy_file(kDemo, chart);
  fs::copy_file(kDemo, dir / "in" / "other.pic");
  const std::string list = (dir / "list").string();
  WriteFile(list, chart + "\n");
  // Three ways to reach the same input: its own name, a symbolic link and a hard link. The last
  // has a path of its own that resolves to nothing else, so comparing resolved paths would miss
  // it.
  fs::create_symlink(chart, dir / "link.jsonl");
  fs::create_hard_link(chart, dir / "hard.jsonl");
  // Of the outputs the batch would make, only other.png exists beforehand. The clash with
  // chart.png must therefore be found from the names the batch is going to write, not from what is
  // on the disk.
  WriteFile(dir / "out" / "other.png", std::string("made before"));
  fs::create_symlink(dir / "out" / "other.png", dir / "to-output.jsonl");
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string report, why;
  };
  // Each message repeats the report's name as it was given, even "out/../out/chart.svg", and says
  // which input or output it would replace.
  const std::vector<Case> cases = {
      {{"-r", in, "-d", out}, chart, "it is an input"},
      {{"-r", in, "-d", out}, (dir / "link.jsonl").string(), "it is an input"},
      {{"-r", in, "-d", out}, (dir / "hard.jsonl").string(), "it is an input"},
      {{"--files-from", list, "-d", out}, list, "it is the list of inputs"},
      {{"-r", in, "-d", out}, (dir / "out" / "chart.png").string(), "it is the output of " + chart},
      {{"-r", in, "-d", out, "-f", "svg"},
       (dir / "out" / ".." / "out" / "chart.svg").string(),
       "it is the output of " + chart},
      {{"-r", in, "-d", out},
       (dir / "to-output.jsonl").string(),
       "it is the output of " + (dir / "in" / "other.pic").string()},
  };
  // Taken once for all the cases: as none of them may change anything, it holds for the next one
  // too.
  const Snapshot before = SnapshotOf(dir.path());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--report", c.report});
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 1) << c.report;
    EXPECT_EQ(r.err, "picview: will not write the report " + c.report + ": " + c.why + "\n");
    EXPECT_EQ(ChangedSince(before, dir.path()), std::set<std::string>{}) << c.report;
  }
  // Standard output takes one of them, not both.
  const RunResult both = Picview({"render", chart, "-o", "-", "-f", "svg", "--report", "-"});
  // Status 2 marks a command line that contradicts itself, as opposed to the 1 of the cases above,
  // which depend on the files found.
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "picview: --report - and the output would both go to standard output\n");
  EXPECT_EQ(both.out, "");
  RunOptions fromStdin;
  fromStdin.input = ReadFile(kDemo);
  EXPECT_EQ(Picview({"render", "-", "--report", "-"}, fromStdin).status, 2);
}

// The report takes the place of the file of its name as an output does:
// what that file shared its data with keeps it.
TEST(BatchTest, AReportReplacesTheFileOfItsNameAndCutsNothing) {
  ScratchDir dir;
  WriteFile(dir / "keep.txt", std::string("kept"));
  // keep.txt and run.csv are now two names of one file. Opening run.csv and cutting it to nothing
  // would empty keep.txt too; putting a new file in its place leaves the old data under the other
  // name.
  fs::create_hard_link(dir / "keep.txt", dir / "run.csv");
  const RunResult r = Picview(
      {"render", kDemo, "-o", (dir / "demo.svg").string(), "--report", (dir / "run.csv").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "keep.txt"), "kept");
  const std::string report = ReadFile(dir / "run.csv");
  EXPECT_TRUE(report.starts_with("input,outcome,")) << report;
  EXPECT_EQ(Lines(report).size(), 2u) << report;
  // The full listing also shows that no temporary file of the report or the output stays behind.
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"demo.svg", "keep.txt", "run.csv"}));
}

// A disk that fills up under the report: it ends in a whole record, and the
// batch says it is incomplete.
TEST(BatchTest, AReportOnAFullDiskEndsInAWholeRecordAndSaysSo) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  for (int i = 0; i < 30; ++i) fs::copy_file(kDemo, dir / "in" / (std::to_string(i) + ".pic"));
  const fs::path report = dir / "run.jsonl";
  RunOptions full;
  // A limit on the size of each file stands in for the full disk. That is why the message expected
  // below says "File too large".
  full.fileSizeLimit = 3000;  // room for every output, not for the whole report
  const RunResult r = Picview({"render", "-r", (dir / "in").string(), "-d", (dir / "out").string(),
                               "-w", "16", "--report", report.string()},
                              full);
  EXPECT_EQ(r.status, 1);
  const std::string text = ReadFile(report);
  // When the limit falls inside a record, the part already written has to be taken off again,
  // leaving a line break as the last byte. An empty report would fail here too.
  ASSERT_TRUE(text.ends_with("\n")) << text;
  const auto lines = Lines(text);
  for (const std::string& line : lines) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  // The number in the message is checked against the lines really in the file, so the user can
  // tell from it which part of the report to rely on.
  EXPECT_TRUE(Contains(r.err, "picview: cannot write the report " + report.string() +
                                  ": File too large; it holds the first " +
                                  std::to_string(lines.size()) + " records, and no more\n"))
      << r.err;
  EXPECT_EQ(FilesIn(dir / "out").size(), 30u);
}

// A rerun keeps an output only when it is whole and its record says it was
// made from the same input bytes with the same options; the file's dates do
// not count.
TEST(BatchTest, ARerunKeepsOnlyWholeOutputsOfTheSameBytes) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  // One name for each state an output can be in before the rerun: a is cut short, b has extra
  // bytes, c is gone, d has a touched input, f has another input and g has lost its record.
  // Nothing is done to e, which shows the plain case.
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g"};
  for (const std::string& n : names) fs::copy_file(kDemo, dir / "in" / (n + ".pic"));
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  const std::string payroll = (kCorpus / "pcsig0571-payroll.pic").string();
  RunOptions dated;  // a PDF records when it was made
  // A fixed date makes two PDFs of the same chart equal byte for byte. Without it the comparison
  // at the end of the loop would fail for the PDFs made again, and the date is also part of what
  // decides whether a PDF is kept.
  dated.env = {"SOURCE_DATE_EPOCH=0"};
  for (const char* format : {"png", "svg", "pdf"}) {
    SCOPED_TRACE(format);
    // Each format starts from nothing. The round before left another chart in f.pic, which the
    // next line replaces with the demo.
    fs::remove_all(dir / "out");
    fs::copy_file(kDemo, dir / "in" / "f.pic", fs::copy_options::overwrite_existing);
    ASSERT_EQ(Picview({"render", "-r", in, "-d", out, "-f", format}, dated).status, 0);
    const std::string ext = std::string(".") + format;
    const auto output = [&](const std::string& n) { return dir / "out" / (n + ext); };
    std::map<std::string, std::string> first;  // the SVG names its input
    for (const std::string& n : names) first[n] = ReadFile(output(n));
    const std::string whole = first["a"];
    WriteFile(output("a"), whole.substr(0, whole.size() / 2));   // cut short
    // The whole output is still there at the front, so looking only at its beginning would not
    // notice the change.
    WriteFile(output("b"), first["b"] + std::string(10, '\0'));  // ends in other bytes
    fs::remove(output("c"));
    // Touched, the same bytes: still up to date.
    fs::last_write_time(dir / "in" / "d.pic",
                        fs::last_write_time(output("d")) + std::chrono::seconds(5));
    // Another chart, dated before its output.
    fs::copy_file(payroll, dir / "in" / "f.pic", fs::copy_options::overwrite_existing);
    // The new chart is a year older than the output, so a rule that goes by dates would keep the
    // wrong picture.
    fs::last_write_time(dir / "in" / "f.pic",
                        fs::last_write_time(output("f")) - std::chrono::hours(24 * 365));
    // Copied without its record, as most copies are.
    const std::string copied = ReadFile(output("g"));
    // The file is removed before it is written again because extended attributes, where the record
    // is kept, belong to the file: writing into the old one could leave the record in place.
    fs::remove(output("g"));
    WriteFile(output("g"), copied);
    const fs::path report = dir / "again.jsonl";
    const RunResult r = Picview({"render", "-r", in, "-d", out, "-f", format, "--skip-existing",
                                 "--report", report.string()},
                                dated);
    EXPECT_EQ(r.status, 0) << r.err;
    // Converted are a, b, c, f and g; skipped are d, whose bytes did not change, and e.
    EXPECT_EQ(r.err, "picview: 5 converted, 2 skipped, 0 refused, 0 failed\n");
    const auto records = ReportByInput(ReadFile(report));
    for (const std::string& n : names) {
      const auto& record = records.at((dir / "in" / (n + ".pic")).string());
      EXPECT_EQ(record["outcome"], n == "d" || n == "e" ? "skipped" : "converted") << n << ext;
      EXPECT_EQ(record["bytes"], fs::file_size(dir / "in" / (n + ".pic"))) << n << ext;
      // Made again or kept, each output equals its first version, except f, which now shows
      // another chart.
      EXPECT_EQ(ReadFile(output(n)) == first[n], n != "f") << n << ext;
    }
  }
}

// A user who keeps outputs read-only still has them skipped: the record is
// written whatever the output's mode.
TEST(BatchTest, AReadOnlyOutputKeepsItsRecord) {
  ScratchDir dir;
  // The other user must be able to create out in here. The test does not make that folder itself,
  // so that it and the outputs belong to the user whose rights are being tested.
  fs::permissions(dir.path(), fs::perms::all);
  RunOptions user;
  user.unprivileged = true;
  const std::string picview = CopyOfPicview(dir / "tools").string();
  fs::create_directories(dir / "in");
  for (const char* n : {"a.pic", "b.pic"}) fs::copy_file(kDemo, dir / "in" / n);
  fs::permissions(dir / "in", fs::perms::all);
  const std::vector<std::string> args = {"render", "-r", (dir / "in").string(), "-d",
                                         (dir / "out").string()};
  const RunResult first = test::Run(picview, args, user);
  if (first.status != 0) GTEST_SKIP() << "cannot run picview as an unprivileged user here";
  for (const char* n : {"a.png", "b.png"})
    fs::permissions(dir / "out" / n,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> again = args;
  // The first run is repeated word for word with only this option added, so any output made again
  // would come from its read-only mode.
  again.push_back("--skip-existing");
  const RunResult r = test::Run(picview, again, user);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "picview: 0 converted, 2 skipped, 0 refused, 0 failed\n");
  // A rerun with other options would replace them, which a file its user
  // may not write is never: they stay as they are, each input failed.
  const std::string before = ReadFile(dir / "out" / "a.png");
  // Renaming a new file over a read-only one needs write access to the folder only, so the system
  // would not prevent this. The refusal has to come from picview looking at the file's own mode.
  const RunResult wide = test::Run(
      picview, {"render", "-r", (dir / "in").string(), "-d", (dir / "out").string(), "-w", "100"},
      user);
  EXPECT_EQ(wide.status, 1) << wide.err;
  EXPECT_TRUE(Contains(wide.err, "out/a.png: you may not write to it")) << wide.err;
  EXPECT_EQ(ReadFile(dir / "out" / "a.png"), before);
}

// An output made with other options is made again; the same options, however
// spelled, keep it.
TEST(BatchTest, ARerunWithOtherOptionsMakesTheOutputsAgain) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  for (const char* n : {"a.pic", "b.pic"}) fs::copy_file(kDemo, dir / "in" / n);
  const std::vector<std::string> base = {
      "render", "-r", (dir / "in").string(), "-d", (dir / "out").string(), "--skip-existing"};
  // Runs the common arguments plus some extra ones and returns the summary, which tells whether
  // the outputs were made or kept.
  const auto run = [&](std::vector<std::string> extra, const RunOptions& options = {}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = Picview(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.err;
  };
  const std::string converted = "picview: 2 converted, 0 skipped, 0 refused, 0 failed\n";
  const std::string skipped = "picview: 0 converted, 2 skipped, 0 refused, 0 failed\n";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> sameAgain;  // another spelling of the same options
  };
  // All cases share one output folder, so each also depends on what the one before left. After "-w
  // 1600" the case that adds a background finds a.png and b.png already there, and has to make
  // them again. A new case must differ from the last one of its format, or its first run would
  // skip.
  const Case cases[] = {
      {{"-f", "svg"}, {"-f", "SVG", "--text-as", "text"}},
      {{"-f", "svg", "--text-as", "paths"}, {"-f", "svg", "--text-as", "PATHS"}},
      {{"-f", "svg", "-e", "cp850"}, {"-f", "svg", "-e", "CP850"}},
      {{"-w", "1600"}, {"-w", "1600", "-f", "png"}},
      {{"-w", "1600", "-b", "#ff0000"}, {"-w", "1600", "-b", "#FF0000"}},
      {{"-w", "1600", "-b", "transparent"}, {"-w", "1600", "-b", "transparent"}},
      {{"--height", "300"}, {"--height", "300"}},
      {{"--dpi", "50"}, {"--dpi", "50.0"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(run(c.options), converted);
    EXPECT_EQ(run(c.sameAgain), skipped);
  }
  // A PDF's date is part of it.
  RunOptions epoch0, epoch1;
  epoch0.env = {"SOURCE_DATE_EPOCH=0"};
  epoch1.env = {"SOURCE_DATE_EPOCH=86400"};
  EXPECT_EQ(run({"-f", "pdf"}, epoch0), converted);
  EXPECT_EQ(run({"-f", "pdf"}, epoch0), skipped);
  // One day later by SOURCE_DATE_EPOCH, with input and options unchanged: that alone must make the
  // PDFs again.
  EXPECT_EQ(run({"-f", "pdf"}, epoch1), converted);
}

// Two runs whose inputs share a name: the second does not take the first's
// output, nor call it its own.
// On a file system that keeps no extended attributes (ramfs here, mounted
// where only this run sees it), an output has no record: a rerun makes it
// again, and says why.
TEST(BatchTest, WhereNoRecordCanBeKeptARerunSaysSo) {
  ScratchDir dir;
  fs::create_directories(dir / "ram");
  // The mount is made inside a mount namespace of its own (unshare -m), so it goes away with the
  // shell. Status 77 is kept for a mount that is refused, apart from picview's own statuses. The
  // first run makes the outputs quietly; exec lets the status of the second become the result.
  const std::string script =
      "mount -t ramfs none \"$1\" || exit 77\n"
      "\"$2\" render \"$3\" \"$4\" -d \"$1/out\" -q || exit 1\n"
      "exec \"$2\" render \"$3\" \"$4\" -d \"$1/out\" --skip-existing\n";
  const RunResult r = test::Run(
      "/usr/bin/unshare", {"-m", "sh", "-c", script, "sh", (dir / "ram").string(), PICVIEW_BIN,
                           kDemo, (kCorpus / "pcsig0571-payroll.pic").string()});
  // unshare can fail before the script starts, with some other status; then its name in the
  // message is what tells it from a failure of picview.
  if (r.status == 77 || (r.status != 0 && Contains(r.err, "unshare")))
    GTEST_SKIP() << "cannot mount a ramfs here: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // Both outputs are there and whole from the first run, yet 2 are converted and none skipped. The
  // note appears once for the folder, not once for each output.
  EXPECT_EQ(r.err, "picview: " + (dir / "ram" / "out").string() +
                       ": its file system keeps no extended attributes, where picview records "
                       "what an output was made from: --skip-existing makes every output there "
                       "again\npicview: 2 converted, 0 skipped, 0 refused, 0 failed\n");
}

TEST(BatchTest, AnOutputOfAnotherInputIsAClash) {
  ScratchDir dir;
  for (const char* folder : {"a", "b", "moved"}) fs::create_directories(dir / folder);
  // a and b hold different charts under the same name, so both lead to out/CHART.png. The one in
  // moved has the bytes of a and the name of both.
  fs::copy_file(kDemo, dir / "a" / "CHART.PIC");
  fs::copy_file(kCorpus / "pcsig0571-payroll.pic", dir / "b" / "CHART.PIC");
  fs::copy_file(kDemo, dir / "moved" / "CHART.PIC");
  const fs::path out = dir / "out" / "CHART.png";
  ASSERT_EQ(
      Picview({"render", (dir / "a" / "CHART.PIC").string(), "-d", (dir / "out").string()}).status,
      0);
  const std::string made = ReadFile(out);
  // The clash must be found in either mode: without the option the picture of a would be
  // overwritten, with it b would be reported as done though its picture was never made.
  for (const bool skip : {false, true}) {
    std::vector<std::string> args = {"render", (dir / "b" / "CHART.PIC").string(), "-d",
                                     (dir / "out").string()};
    if (skip) args.push_back("--skip-existing");
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 1) << skip;
    EXPECT_EQ(r.err, "picview: " + (dir / "b" / "CHART.PIC").string() + ": output " + out.string() +
                         " holds the picture of " + (dir / "a" / "CHART.PIC").string() +
                         ", another input; remove it to make it from this one\n");
    // Comparing inside EXPECT_TRUE keeps the bytes of a PNG out of the failure message.
    EXPECT_TRUE(ReadFile(out) == made);
  }
  // The same bytes under another name are the same picture.
  const RunResult moved = Picview({"render", (dir / "moved" / "CHART.PIC").string(), "-d",
                                   (dir / "out").string(), "--skip-existing", "-v"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.err, "");
  // A name the user gives is theirs to replace.
  const RunResult named =
      Picview({"render", (dir / "b" / "CHART.PIC").string(), "-o", out.string()});
  EXPECT_EQ(named.status, 0) << named.err;
  // This check comes last, since it really replaces the picture the checks above depend on.
  EXPECT_FALSE(ReadFile(out) == made);
}

TEST(BatchTest, InputsComeFromAListOfNames) {
  ScratchDir dir;
  const std::vector<std::string> names = {"plain.pic", "with space.pic", "new\nline.pic"};
  for (const std::string& n : names) fs::copy_file(kDemo, dir / n);
  const std::string out = (dir / "out").string();
  // The empty line between the names must be passed over, not read as a name. The third name holds
  // a line break and cannot be written in a list of lines, so it is used only in the list below.
  WriteFile(dir / "list", (dir / names[0]).string() + "\n\n" + (dir / names[1]).string() + "\n");
  const RunResult lines = Picview({"render", "--files-from", (dir / "list").string(), "-d", out,
                                   "--base", dir.path().string()});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"plain.png", "with space.png"}));

  fs::remove_all(dir / "out");
  RunOptions in;
  // The separator is built as a string of one zero byte, because appending the literal "\0" would
  // add nothing. The four conversions expected are these three names and the demo chart given as
  // an argument beside the list.
  for (const std::string& n : names) in.input += (dir / n).string() + std::string(1, '\0');
  const RunResult nul = Picview(
      {"render", "--files-from", "-", "-0", kDemo, "-d", out, "--base", dir.path().string()}, in);
  EXPECT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(nul.err, "picview: 4 converted, 0 refused, 0 failed\n");
  EXPECT_TRUE(FilesIn(dir / "out").count("new\nline.png"));

  const RunResult missing = Picview({"identify", "--files-from", (dir / "nothing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "picview: " + (dir / "nothing").string() +
                             ": cannot open: No such file or directory\n");
  // Four command lines that cannot be meant: -0 without a list, standard input as both list and
  // chart, --base without a list, and no input at all. Each gets one line of explanation and
  // status 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "-0", kDemo, "-d", out},
        {"render", "--files-from", "-", "-", "-d", out},
        {"render", kDemo, "-d", out, "--base", dir.path().string()},
        {"identify"}}) {
    const RunResult usage = Picview(args);
    EXPECT_EQ(usage.status, 2) << usage.err;
    EXPECT_EQ(Lines(usage.err).size(), 1u) << usage.err;
  }
  // A list read from standard input cannot name standard input.
  RunOptions listed;
  // The list begins with a good chart, yet the run is refused as a whole with a usage status.
  listed.input = kDemo + "\n-\n";
  for (const char* command : {"render", "identify", "text"}) {
    std::vector<std::string> args = {command, "--files-from", "-"};
    if (args[0] == "render") args.insert(args.end(), {"-d", out});
    const RunResult usage = Picview(args, listed);
    EXPECT_EQ(usage.status, 2) << command << usage.err;
    EXPECT_EQ(usage.err,
              "picview: - in a list read from standard input: standard input is the list\n");
  }
}

// Names from a list keep their folders below -d, from the current folder or
// --base, so shards of one collection never meet at one output; a name
// outside that folder fails, and a folder in the list (find lists them) is
// skipped with a note, or read with -r.
TEST(BatchTest, ListedNamesKeepTheirFolders) {
  ScratchDir dir;
  for (const char* folder : {"archive/a", "archive/b/c", "elsewhere"})
    fs::create_directories(dir / folder);
  fs::copy_file(kDemo, dir / "archive" / "a" / "CHART.PIC");
  fs::copy_file(kCorpus / "pcsig0571-payroll.pic", dir / "archive" / "b" / "CHART.PIC");
  fs::copy_file(kDemo, dir / "archive" / "b" / "c" / "x.pic");
  fs::copy_file(kDemo, dir / "elsewhere" / "y.pic");
  // Two of the three inputs are called CHART.PIC. If their folders were dropped they would both
  // become CHART.png.
  const std::set<std::string> placed = {"a/CHART.png", "b/CHART.png", "b/c/x.png"};
  RunOptions here;
  here.cwd = dir / "archive";
  struct Case {
    std::string name;
    std::vector<std::string> shards;  // one list a run
    std::vector<std::string> extra;
    RunOptions where;
  };
  RunOptions above;
  above.cwd = dir.path();
  const std::string abs = (dir / "archive").string();
  // All four cases describe the same three files and must place them alike. "./b/c/../c/x.pic"
  // shows that the dots are worked out first: it goes to b/c/x.png.
  const Case cases[] = {
      {"relative, one shard each", {"a/CHART.PIC\n", "b/CHART.PIC\n./b/c/../c/x.pic\n"}, {}, here},
      {"absolute with --base",
       {abs + "/a/CHART.PIC\n", abs + "/b/CHART.PIC\n" + abs + "/b/c/x.pic\n"},
       {"--base", abs},
       above},
      {"relative with --base",
       {"archive/a/CHART.PIC\narchive/b/CHART.PIC\narchive/b/c/x.pic\n"},
       {"--base", "archive"},
       above},
      {"folders read with -r", {"a\n", "b\n"}, {"-r"}, here},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared between cases, but not between the shards of a case, where the second run has to get
    // along with the outputs of the first.
    fs::remove_all(dir / "out");
    for (const std::string& shard : c.shards) {
      WriteFile(dir / "list", shard);
      const fs::path report = dir / "run.jsonl";
      // With --skip-existing a shard that met a file of the same picture would report it as
      // skipped, so "converted" for each record shows that each input had a place of its own.
      std::vector<std::string> args = {"render",   "--files-from",         (dir / "list").string(),
                                       "-d",       (dir / "out").string(), "--skip-existing",
                                       "--report", report.string()};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const RunResult r = Picview(args, c.where);
      EXPECT_EQ(r.status, 0) << r.err;
      for (const auto& [input, record] : ReportByInput(ReadFile(report)))
        EXPECT_EQ(record["outcome"], "converted") << input;  // none took another's output
    }
    EXPECT_EQ(FilesIn(dir / "out"), placed);
    // The two charts differ, so equal files would mean that one had been written in both places.
    EXPECT_FALSE(ReadFile(dir / "out" / "a" / "CHART.png") ==
                 ReadFile(dir / "out" / "b" / "CHART.png"));
  }

  // Outside the folder names start from: that input fails, the rest go on.
  fs::remove_all(dir / "out");
  // One outside file under two spellings, relative and absolute. Each is told under the name it
  // was listed by, and both count, hence the 2 failed.
  WriteFile(dir / "list",
            "a/CHART.PIC\n../elsewhere/y.pic\n" + (dir / "elsewhere" / "y.pic").string() + "\n");
  const RunResult outside = Picview(
      {"render", "--files-from", (dir / "list").string(), "-d", (dir / "out").string()}, here);
  EXPECT_EQ(outside.status, 1);
  const std::string why = ": has no place below the output directory: it is outside " + abs +
                          " (--base names the folder a list's names start from)";
  const std::vector<std::string> told = Lines(outside.err);
  // Compared as a set, since the order of the lines is not what is tested.
  EXPECT_EQ(std::set<std::string>(told.begin(), told.end()),
            (std::set<std::string>{"picview: ../elsewhere/y.pic" + why,
                                   "picview: " + (dir / "elsewhere" / "y.pic").string() + why,
                                   "picview: 1 converted, 0 refused, 2 failed"}));
  EXPECT_EQ(FilesIn(dir / "out"), std::set<std::string>{"a/CHART.png"});
  // Beside their inputs, names need no place below -d.
  EXPECT_EQ(Picview({"identify", "--files-from", (dir / "list").string()}, here).status, 0);

  // A list as find writes it: folders and files.
  fs::remove_all(dir / "out");
  // Seven names: the folders ".", "a", "b" and "b/c", which give the 4 in the note, and the three
  // charts. Skipped folders are no failure, so the status stays 0.
  WriteFile(dir / "list", ".\na\na/CHART.PIC\nb\nb/CHART.PIC\nb/c\nb/c/x.pic\n");
  const RunResult found = Picview(
      {"render", "--files-from", (dir / "list").string(), "-d", (dir / "out").string()}, here);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.err, "picview: " + (dir / "list").string() +
                           ": 4 folders in the list skipped: a list names files (with -r, a "
                           "folder's files are read)\npicview: 3 converted, 0 refused, 0 failed\n");
  EXPECT_EQ(FilesIn(dir / "out"), placed);
}

TEST(BatchTest, QuietLeavesOnlyTheProblems) {
  if (!HavePseudoTerminals()) GTEST_SKIP() << kNoTerminals;
  ScratchDir dir;
  WriteFile(dir / "notes.pic", std::string("not a chart"));
  RunOptions tty;
  tty.stderrOnTerminal = true;
  const RunResult r = Picview(
      {"render", kDemo, (dir / "notes.pic").string(), "-d", (dir / "out").string(), "-q"}, tty);
  EXPECT_EQ(r.status, 1);
  // A terminal turns each line break into CR LF, hence the \r\n. As the whole text is compared,
  // anything else picview put on the terminal, a summary included, would fail the test.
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
  // A single byte, so the file ends before a header could be complete. The text file above is long
  // enough and is turned down by its content.
  WriteFile(dir / "in" / "tiny", std::string("\x01"));
  const std::string in = (dir / "in").string();
  const RunResult byName = Picview({"identify", "-r", in});
  EXPECT_EQ(Lines(byName.out).size(), 1u) << byName.out;
  const RunResult byContent = Picview({"identify", "-r", "--any-name", in});
  EXPECT_EQ(byContent.status, 0) << byContent.err;
  const auto lines = Lines(byContent.out);
  ASSERT_EQ(lines.size(), 2u) << byContent.out;
  // Capitals sort before small letters by byte value, so CHART1 comes ahead of chart.pic. rfind
  // with position 0 asks whether the line starts with the text.
  EXPECT_EQ(lines[0].rfind((dir / "in" / "CHART1").string() + ": Lotus PIC", 0), 0u);
  const RunResult render =
      Picview({"render", "-r", "--any-name", in, "-d", (dir / "out").string(), "-f", "svg"});
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(FilesIn(dir / "out"), (std::set<std::string>{"CHART1.svg", "chart.svg"}));
}

// A worker killed while it writes an output, its job then done again by
// another: the batch ends with every output, and the killed worker's
// temporary file is not left beside them for a later run to find.
TEST(BatchTest, AWorkerKilledWhileWritingLeavesNoTemporaryFile) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  // Drawn large, so that each output is being written long enough to be caught.
  Pic slow;
  slow.Move(0, 0);
  // A zigzag of 4000 lines: even i end at x 0 and odd i at x 3000, with y rising by one each time,
  // so nearly every line crosses the full width.
  for (uint16_t i = 0; i < 4000; ++i) slow.Line(static_cast<uint16_t>(i % 2 ? 3000 : 0), i);
  slow.End();
  constexpr int kCharts = 4;
  for (int i = 0; i < kCharts; ++i) WriteFile(dir / "in" / (std::to_string(i) + ".pic"), slow);
  const fs::path out = dir / "out";
  fs::create_directories(out);

  // Started by hand and not with the helper used elsewhere, because the process id is needed while
  // the batch is still running.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    const std::vector<std::string> args = {PICVIEW_BIN, "render",     "-r", (dir / "in").string(),
                                           "-d",        out.string(), "-w", "6000",
                                           "-j",        "2"};
    // execv wants an array of pointers ended by a null pointer. They point into the strings of
    // args, which must stay unchanged until the call.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PICVIEW_BIN, argv.data());
    // Reached only if execv fails. _exit ends the child at once, without flushing output buffers
    // or running exit handlers copied from the test process.
    _exit(127);
  }
  const auto writing = [&] {
    // With an error code, a folder that cannot be read counts as holding no temporary file instead
    // of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec))
      if (IsTemporaryName(e.path().filename().string())) return true;
    return false;
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends when a temporary file is seen, when the batch has ended, or after a minute. If the batch
  // has ended, this waitpid has already collected it, so its id must not be signalled; the
  // assertion below normally stops the test first.
  while (!writing() && waitpid(pid, nullptr, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(writing()) << "no output was being written";
  // Every worker at once: the one writing is among them.
  int killed = 0;
  // On Linux each thread of a process has its own list of the children it started, so all threads
  // are gone through, whichever of them started the workers.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream children(ReadFile(task.path() / "children"));
    // The file is a list of process ids separated by spaces. Only signals really delivered are
    // counted, so a worker that has already gone adds nothing. The batch process itself is spared:
    // it has to notice the loss and hand the work out again.
    for (pid_t child = 0; children >> child;) killed += kill(child, SIGKILL) == 0;
  }
  ASSERT_GT(killed, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::set<std::string> expected;
  for (int i = 0; i < kCharts; ++i) expected.insert(std::to_string(i) + ".png");
  // The exact set of names is needed: a missing picture and a forgotten temporary file would both
  // show.
  EXPECT_EQ(FilesIn(out), expected);
}

// A batch killed mid-way, at a random point between its first report record
// and its last, then run again: no temporary file outlives the rerun, every
// output there at any time is whole, and the rerun converts exactly what was
// missing. The killed run's report, up to its last whole line, names only
// outputs that were complete.
TEST(BatchTest, ARunKilledAnywhereIsFinishedByTheNext) {
  ScratchDir dir;
  // File i holds chart i % 10 and lies in folder i / 100: 1234.pic is a copy of chart4.pic in
  // folder 12. Ten reference pictures are thus enough to check 2000 outputs.
  constexpr int kFiles = 2000, kCharts = 10;
  std::vector<std::string> expected(kCharts);
  for (int c = 0; c < kCharts; ++c) {
    const fs::path chart = dir / ("chart" + std::to_string(c) + ".pic");
    // The lines end at x 200, 500 and so on up to 2900, so that the ten charts differ and a
    // picture written under the wrong name can be noticed.
    WriteFile(chart, Pic().Move(100, 100).Line(static_cast<uint16_t>(300 * c + 200), 2000).End());
    const fs::path png = dir / ("chart" + std::to_string(c) + ".png");
    ASSERT_EQ(Picview({"render", chart.string(), "-o", png.string(), "-w", "48"}).status, 0);
    // Both sides are compared without their XMP part, so that a reference made from chart4.pic can
    // stand for the picture of 1234.pic. The width must match that of the batch.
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

  // Killed once the report holds this many records: at least the first, and
  // well before the last.
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  // From 1 to 1000 of the 2000 records. The upper half is left as room, since the workers carry on
  // between the last count and the kill.
  const size_t killAt = std::uniform_int_distribution<size_t>(1, kFiles / 2)(random);
  SCOPED_TRACE("killed at " + std::to_string(killAt) + " records (seed " + std::to_string(seed) +
               ")");
  const std::string first = (dir / "first.jsonl").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Gives the batch a process group of its own, so that one signal reaches it and its workers
    // without touching the test.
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
  setpgid(pid, pid);  // before the kill, whichever of the two runs first
  // Counts line breaks, so a record still being written is not included.
  const auto recordsSoFar = [&] {
    const std::string text = ReadFile(first);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (recordsSoFar() < killAt && waitpid(pid, nullptr, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  kill(-pid, SIGKILL);  // the batch and its workers at once
  // The batch must be collected before the loop below: as long as it remained a zombie its group
  // would still exist, and the loop would not end.
  waitpid(pid, nullptr, 0);
  // Workers are in its group; none may still be writing when we look.
  while (kill(-pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Counts the outputs under their final names. Any that is there must already be complete,
  // whatever the moment of the kill.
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
  // The cut line is no evidence either way and could not be parsed.
  if (!firstReport.empty() && !firstReport.ends_with('\n')) wholeLines.pop_back();
  // Killed mid-way: after its first record, before its last.
  ASSERT_GE(wholeLines.size(), killAt);
  ASSERT_LT(wholeLines.size(), static_cast<size_t>(kFiles));
  EXPECT_LT(there, kFiles);
  // An output is in place before its record is written, so there may be more outputs than records,
  // but not fewer.
  EXPECT_GE(there, static_cast<int>(wholeLines.size()));
  for (const std::string& line : wholeLines) {
    const auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["outcome"], "converted");
    EXPECT_TRUE(fs::exists(j["output"].get<std::string>())) << line;
  }

  const fs::path again = dir / "again.jsonl";
  const RunResult rerun = Picview({"render", "-r", in, "-d", out, "-w", "48", "-j", "4",
                                   "--skip-existing", "--report", again.string()});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  // With 700 outputs found after the kill, 1300 are converted and 700 skipped. Outputs that had
  // not reached the first report are among the skipped: what counts is the record kept with the
  // output.
  EXPECT_EQ(rerun.err, "picview: " + std::to_string(kFiles - there) + " converted, " +
                           std::to_string(there) + " skipped, 0 refused, 0 failed\n");
  const auto records = ReportByInput(ReadFile(again));
  EXPECT_EQ(records.size(), static_cast<size_t>(kFiles));
  // Starts with all files found and strikes off each expected one by its path below out, such as
  // 12/1234.png. Whatever is left over was not asked for, for example a temporary file of the
  // killed run.
  std::set<std::string> left = FilesIn(dir / "out");
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(PngWithoutXmp(ReadFile(outputOf(i))) == expected[i % kCharts]) << outputOf(i);
    left.erase(fs::relative(outputOf(i), dir / "out").string());
  }
  // The message is put together only when the check fails, so begin() is not read from an empty
  // set.
  EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();
}

}  // namespace
}  // namespace picview::test
