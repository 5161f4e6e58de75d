// Batches as an archive runs them: every input accounted for, folders that
// cannot be read named, inputs found by content, lists of names, reports,
// and reruns that finish what a killed run left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "host/tests/helpers.h"

namespace picview::test {
namespace {

const std::string kDemo = (kCorpus / "pcsig0588-demo.pic").string();

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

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
  if (Picview({"identify", (tree / "open" / "a.pic").string()}, user).status != 0)
    GTEST_SKIP() << "cannot run picview as an unprivileged user here";
  if (Picview({"identify", "-r", tree.string()}, user).out.find("b.pic") != std::string::npos)
    GTEST_SKIP() << "this user can read a folder of mode 000";

  const std::string locked =
      "picview: " + (tree / "locked").string() + ": cannot read folder: Permission denied\n";
  const RunResult render =
      Picview({"render", "-r", tree.string(), "-d", (dir / "out").string(), "-j", "2"}, user);
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(render.err, locked + "picview: 1 converted, 0 refused, 1 failed\n");
  EXPECT_EQ(FilesIn(dir / "out"), std::set<std::string>{"open/a.png"});

  const RunResult identify = Picview({"identify", "-r", tree.string()}, user);
  EXPECT_EQ(identify.status, 1);
  EXPECT_EQ(identify.err, locked);
  EXPECT_TRUE(Contains(identify.out, "a.pic: Lotus PIC")) << identify.out;

  // The folder given is the one that cannot be read.
  const RunResult whole = Picview({"identify", "-r", (tree / "locked").string()}, user);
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

  const std::string escape = (dir / "esc\x1b[2J\n.pic").string();
  WriteFile(escape, std::string("not a chart"));
  const RunResult problem = Picview({"render", escape, "-o", (dir / "x.png").string()});
  EXPECT_EQ(problem.status, 1);
  EXPECT_EQ(problem.err, "picview: " + dir.path().string() +
                             "/esc\\x1B[2J\\n.pic: not a Lotus PIC file (--force reads it "
                             "anyway)\n");
}

}  // namespace
}  // namespace picview::test
