// The write path step by step: what reaches the disk in what order, for one
// output, for a group, for the batch's ledger and its report, and what a
// failure at each step leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "host/batch/batch_ledger.h"
#include "host/batch/file_ops.h"
#include "host/batch/output_file.h"
#include "host/batch/report.h"
#include "host/tests/helpers.h"

namespace picview::test {
namespace {

// Records every step the write path takes, each named by its file below
// `root` (a temporary file as its target's name and "~"), and fails the steps
// it is told to. Consecutive writes to one file are one step.
class Recorder : public FileOps {
 public:
  explicit Recorder(const fs::path& root) : root_(fs::canonical(root)) {}

  std::vector<std::string> steps;
  std::map<std::string, int> failing;  // step -> the errno it fails with
  std::map<std::string, off_t> room;   // file -> bytes it may hold, as on a full disk

  int Write(int fd, std::string_view bytes, size_t& written) override {
    const std::string file = NameOf(fd);
    if (steps.empty() || steps.back() != "write " + file) Note("write " + file);
    if (const int e = Failing("write " + file)) return e;
    if (const auto it = room.find(file); it != room.end()) {
      struct stat st {};
      ::fstat(fd, &st);
      if (st.st_size >= it->second) return ENOSPC;
      bytes = bytes.substr(0, std::min<size_t>(bytes.size(), it->second - st.st_size));
    }
    return FileOps::Write(fd, bytes, written);
  }
  int Sync(int fd) override {
    return Step("sync " + NameOf(fd), [&] { return FileOps::Sync(fd); });
  }
  int SyncFileSystem(const std::string& dir) override {
    return Step("sync file system", [&] { return FileOps::SyncFileSystem(dir); });
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Step("rename " + Name(from) + " " + Name(to), [&] { return FileOps::Rename(from, to); });
  }
  int SyncDirectory(const std::string& dir) override {
    return Step("sync folder " + Name(dir), [&] { return FileOps::SyncDirectory(dir); });
  }
  int Remove(const std::string& path) override {
    return Step("remove " + Name(path), [&] { return FileOps::Remove(path); });
  }
  int Truncate(int fd, off_t size) override {
    return Step("truncate " + NameOf(fd), [&] { return FileOps::Truncate(fd, size); });
  }
  int Close(int fd) override {  // a failed close frees the descriptor all the same
    const std::string step = "close " + NameOf(fd);
    const int e = Step(step, [&] { return FileOps::Close(fd); });
    if (e != 0 && Failing(step) != 0) FileOps::Close(fd);
    return e;
  }

  std::string Name(const std::string& path) const {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) p = path;
    std::string name = p.lexically_relative(root_).string();
    const std::string base = p.filename().string();
    if (IsTemporaryName(base))
      name = (p.parent_path() / base.substr(1, base.rfind(".picview-") - 1))
                 .lexically_relative(root_)
                 .string() +
             "~";
    return name;
  }

 private:
  std::string NameOf(int fd) const {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return "fd " + std::to_string(fd);
    const std::string path(target, static_cast<size_t>(n));
    // A file made unnamed and linked into its folder later reads as
    // "#INODE (deleted)" all its life: it is named by the link it has now.
    struct stat st {};
    if (path.ends_with(" (deleted)") && ::fstat(fd, &st) == 0) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(fs::path(path).parent_path(), ec)) {
        struct stat other {};
        if (::lstat(e.path().c_str(), &other) == 0 && other.st_ino == st.st_ino &&
            other.st_dev == st.st_dev)
          return Name(e.path().string());
      }
    }
    return Name(path);
  }
  void Note(const std::string& step) { steps.push_back(step); }
  int Failing(const std::string& step) {
    const auto it = failing.find(step);
    return it == failing.end() ? 0 : it->second;
  }
  template <typename Real>
  int Step(const std::string& step, Real real) {
    Note(step);
    if (const int e = Failing(step)) return e;
    return real();
  }

  fs::path root_;
};

// A file ready for its rename: written and closed.
PendingOutput Written(const fs::path& path, const std::string& bytes) {
  auto out = OutputFile::Create(path.string());
  EXPECT_TRUE(out) << out.error();
  EXPECT_TRUE(out->Write(bytes));
  auto pending = out->Finish(false);
  EXPECT_TRUE(pending) << pending.error();
  return *pending;
}

std::set<std::string> Temporaries(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (IsTemporaryName(e.path().filename().string())) found.insert(e.path().string());
  return found;
}

// One output: its data on disk before the rename, the rename on disk before
// it is called written.
TEST(WritePathTest, AnOutputIsWrittenSyncedRenamedAndItsFolderSynced) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  Recorder files(dir.path());
  UseFileOps use(files);
  ASSERT_TRUE(WriteWhole((dir / "out" / "a.png").string(), "picture"));
  EXPECT_EQ(files.steps,
            (std::vector<std::string>{"write out/a.png~", "sync out/a.png~", "close out/a.png~",
                                      "rename out/a.png~ out/a.png", "sync folder out"}));
  EXPECT_EQ(ReadFile(dir / "out" / "a.png"), "picture");
}

// A group: every file written, one sync for their data, then each rename,
// then each folder they went to.
TEST(WritePathTest, AGroupIsSyncedOnceThenRenamedThenItsFoldersSynced) {
  ScratchDir dir;
  fs::create_directories(dir / "out" / "sub");
  Recorder files(dir.path());
  UseFileOps use(files);
  const std::vector<PendingOutput> group = {Written(dir / "out" / "a.png", "a"),
                                            Written(dir / "out" / "sub" / "b.png", "b"),
                                            Written(dir / "out" / "c.png", "c")};
  for (const Expected<void>& r : CommitOutputs(group)) EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(files.steps,
            (std::vector<std::string>{
                "write out/a.png~", "close out/a.png~", "write out/sub/b.png~",
                "close out/sub/b.png~", "write out/c.png~", "close out/c.png~", "sync file system",
                "rename out/a.png~ out/a.png", "rename out/sub/b.png~ out/sub/b.png",
                "rename out/c.png~ out/c.png", "sync folder out", "sync folder out/sub"}));
  EXPECT_EQ(ReadFile(dir / "out" / "sub" / "b.png"), "b");
}

// Whatever step fails, the output says why, the file that was there stays
// as it was (up to the rename) and no temporary file is left.
TEST(WritePathTest, AnOutputThatFailsAtAnyStepLeavesWhatWasThere) {
  const std::vector<std::pair<std::string, bool>> steps = {// step, whether it was renamed
                                                           {"write out/a.png~", false},
                                                           {"sync out/a.png~", false},
                                                           {"close out/a.png~", false},
                                                           {"rename out/a.png~ out/a.png", false},
                                                           {"sync folder out", true}};
  for (const auto& [step, renamed] : steps) {
    SCOPED_TRACE(step);
    ScratchDir dir;
    fs::create_directories(dir / "out");
    const fs::path a = dir / "out" / "a.png";
    WriteFile(a, std::string("earlier"));
    Recorder files(dir.path());
    files.failing[step] = EIO;
    UseFileOps use(files);
    const Expected<void> written = WriteWhole(a.string(), "picture");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "cannot write " + a.string() + ": Input/output error");
    EXPECT_EQ(ReadFile(a), renamed ? "picture" : "earlier");
    EXPECT_EQ(Temporaries(dir.path()), std::set<std::string>{});
    // Nothing past the step that failed.
    EXPECT_EQ(files.steps.back(), step);
  }
}

// A group that fails part-way: each output on its own, the rest in place.
TEST(WritePathTest, EachOutputOfAGroupIsPutInPlaceOnItsOwn) {
  struct Case {
    std::string step;
    std::vector<std::string> expected;  // per output: "" in place, else the reason
  };
  const std::vector<Case> cases = {
      {"rename out/b.png~ out/b.png", {"", "cannot write {b}: Permission denied", "", ""}},
      {"sync folder other", {"", "", "", "cannot write in {other}: Input/output error"}},
      {"sync file system",
       {"cannot write {a}: Input/output error", "cannot write {b}: Input/output error",
        "cannot write {c}: Input/output error", "cannot write {d}: Input/output error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ScratchDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "other");
    const std::vector<fs::path> paths = {dir / "out" / "a.png", dir / "out" / "b.png",
                                         dir / "out" / "c.png", dir / "other" / "d.png"};
    for (const fs::path& p : paths) WriteFile(p, std::string("earlier"));
    Recorder files(dir.path());
    UseFileOps use(files);
    std::vector<PendingOutput> group;
    for (const fs::path& p : paths) group.push_back(Written(p, "new " + p.filename().string()));
    files.failing[c.step] = c.step.starts_with("rename") ? EACCES : EIO;
    const std::vector<Expected<void>> results = CommitOutputs(group);
    ASSERT_EQ(results.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string want = c.expected[i];
      for (const auto& [key, path] : std::map<std::string, fs::path>{{"{a}", paths[0]},
                                                                     {"{b}", paths[1]},
                                                                     {"{c}", paths[2]},
                                                                     {"{d}", paths[3]},
                                                                     {"{other}", dir / "other"}})
        if (const size_t at = want.find(key); at != std::string::npos)
          want.replace(at, key.size(), fs::canonical(path).string());
      EXPECT_EQ(results[i] ? "" : results[i].error(), want) << paths[i];
      EXPECT_EQ(DiscardOutput(group[i]), "");
      const bool renamed = results[i] || c.step.starts_with("sync folder");
      EXPECT_EQ(ReadFile(paths[i]), renamed ? "new " + paths[i].filename().string() : "earlier")
          << paths[i];
    }
    EXPECT_EQ(Temporaries(dir.path()), std::set<std::string>{});
  }
}

TEST(WritePathTest, ATemporaryFileThatCannotBeRemovedIsNamed) {
  ScratchDir dir;
  Recorder files(dir.path());
  UseFileOps use(files);
  const PendingOutput pending = Written(dir / "a.png", "a");
  files.failing["remove a.png~"] = EPERM;
  EXPECT_EQ(DiscardOutput(pending), "cannot remove " + pending.temp + ": Operation not permitted");
  EXPECT_TRUE(fs::exists(pending.temp));
  files.failing.clear();
  EXPECT_EQ(DiscardOutput(pending), "");
  EXPECT_FALSE(fs::exists(pending.temp));
  EXPECT_EQ(DiscardOutput(pending), "");  // gone already
}

// The parent lets go of each output once it is told, and of that one alone:
// the others it still holds stay live, and a run beside it leaves them be.
TEST(WritePathTest, LettingGoOfAWaitingOutputLeavesTheOthersHeld) {
  ScratchDir dir;
  std::vector<PendingOutput> held;
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
    held.push_back(Written(dir / name, "picture"));
    KeepLive(held.back());
  }
  // The writer lets go of its last one as it starts the next.
  ASSERT_TRUE(OutputFile::Create((dir / "next.png").string()));
  LetGo(held[1]);
  EXPECT_EQ(RemoveStaleTemporaries(dir.path().string()),
            (std::vector<std::pair<std::string, std::string>>{}));
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(fs::exists(held[i].temp), i != 1) << i;
  for (const PendingOutput& p : held) {
    LetGo(p);
    EXPECT_EQ(DiscardOutput(p), "");
  }
}

struct Told {
  std::vector<std::pair<std::string, std::string>> problems;  // name, line
  std::vector<Outcome> outcomes;
  std::vector<size_t> at;  // the steps taken by then
};

JobResult Converted(const fs::path& output, const std::string& bytes) {
  JobResult r;
  r.outcome = Outcome::Converted;
  r.pending = Written(output, bytes);
  return r;
}

std::vector<nlohmann::json> Records(const fs::path& report) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : Lines(ReadFile(report)))
    records.push_back(nlohmann::json::parse(line));
  return records;
}

// The ledger gives each output its own outcome: one that cannot be renamed
// fails with its own reason, and the rest of its group is converted.
TEST(BatchLedgerTest, AnOutputThatCannotBePutInPlaceFailsAlone) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& n : names) WriteFile(dir / "out" / (n + ".png"), std::string("earlier"));
  Recorder files(dir.path());
  files.failing["rename out/c.png~ out/c.png"] = EACCES;
  UseFileOps use(files);
  auto report = ReportFile::Create((dir / "run.jsonl").string());
  ASSERT_TRUE(report) << report.error();
  Told told;
  BatchLedger ledger(
      &*report,
      [&](const std::string& name, const std::string& line) {
        told.problems.push_back({name, line});
      },
      [&](Outcome o) { told.outcomes.push_back(o); });
  for (const std::string& n : names) {
    const fs::path out = dir / "out" / (n + ".png");
    ledger.Finished(n + ".pic", out.string(), Converted(out, "new " + n));
  }
  ledger.Flush();
  ASSERT_TRUE(report->Close());

  const std::string blocked = fs::canonical(dir / "out" / "c.png").string();
  EXPECT_EQ(told.problems, (std::vector<std::pair<std::string, std::string>>{
                               {"c.pic", "cannot write " + blocked + ": Permission denied"}}));
  const std::vector<nlohmann::json> records = Records(dir / "run.jsonl");
  ASSERT_EQ(records.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const bool c = names[i] == "c";
    EXPECT_EQ(told.outcomes[i], c ? Outcome::Failed : Outcome::Converted) << names[i];
    EXPECT_EQ(records[i]["input"], names[i] + ".pic");
    EXPECT_EQ(records[i]["outcome"], c ? "failed" : "converted");
    EXPECT_EQ(records[i].value("reason", ""), c ? told.problems[0].second : "");
    EXPECT_EQ(ReadFile(dir / "out" / (names[i] + ".png")), c ? "earlier" : "new " + names[i]);
  }
  EXPECT_EQ(Temporaries(dir.path()), std::set<std::string>{});
}

// Outputs are put in place a group at a time as the batch goes, not all at
// its end; each is told (its report record written) only once its rename and
// its folder are on disk.
TEST(BatchLedgerTest, GroupsArePutInPlaceAsTheBatchGoesAndToldOnlyOnceThere) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  Recorder files(dir.path());
  UseFileOps use(files);
  auto report = ReportFile::Create((dir / "run.jsonl").string());
  ASSERT_TRUE(report) << report.error();
  Told told;
  BatchLedger ledger(
      &*report, [&](const std::string&, const std::string& line) { ADD_FAILURE() << line; },
      [&](Outcome o) {
        told.outcomes.push_back(o);
        told.at.push_back(files.steps.size());
      });
  constexpr int kOutputs = 200;
  for (int i = 0; i < kOutputs; ++i) {
    const fs::path out = dir / "out" / (std::to_string(i) + ".png");
    ledger.Finished(std::to_string(i) + ".pic", out.string(), Converted(out, "picture"));
  }
  EXPECT_GT(told.outcomes.size(), 0u) << "nothing was put in place before the batch ended";
  ledger.Flush();
  ASSERT_EQ(told.outcomes.size(), static_cast<size_t>(kOutputs));
  const auto& steps = files.steps;
  for (int i = 0; i < kOutputs; ++i) {
    SCOPED_TRACE(i);
    const auto end = steps.begin() + static_cast<std::ptrdiff_t>(told.at[i]);
    const std::string name = "out/" + std::to_string(i) + ".png";
    const auto renamed = std::find(steps.begin(), end, "rename " + name + "~ " + name);
    ASSERT_NE(renamed, end);
    const auto synced = std::find(renamed, end, "sync folder out");
    ASSERT_NE(synced, end);
    EXPECT_NE(std::find(synced, end, "write run.jsonl"), end);
  }
  EXPECT_EQ(Records(dir / "run.jsonl").size(), static_cast<size_t>(kOutputs));
}

ReportRecord RecordOf(const std::string& input) {
  ReportRecord r;
  r.input = input;
  r.outcome = "converted";
  r.output = input + ".png";
  return r;
}

// The report is put in place as an output is, header and all, and then
// takes its records where it is; one that cannot be put in place leaves the
// file of its name as it was.
TEST(ReportTest, AReportIsPutInPlaceAsAnOutputIs) {
  ScratchDir dir;
  const fs::path path = dir / "run.csv";
  WriteFile(path, std::string("earlier"));
  Recorder files(dir.path());
  UseFileOps use(files);
  files.failing["rename run.csv~ run.csv"] = EACCES;
  const auto refused = ReportFile::Create(path.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "cannot write " + fs::canonical(path).string() + ": Permission denied");
  EXPECT_EQ(ReadFile(path), "earlier");
  EXPECT_EQ(Temporaries(dir.path()), std::set<std::string>{});

  files.failing.clear();
  files.steps.clear();
  auto report = ReportFile::Create(path.string());
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(report->Add(RecordOf("first.pic")));
  ASSERT_TRUE(report->Close());
  EXPECT_EQ(files.steps,
            (std::vector<std::string>{"write run.csv~", "close run.csv~", "sync file system",
                                      "rename run.csv~ run.csv", "sync folder .", "write run.csv",
                                      "sync run.csv", "close run.csv"}));
  EXPECT_EQ(Lines(ReadFile(path)).size(), 2u);
}

// A disk that fills part-way through a record: the part comes out again, the
// report ends in a whole record, and the failure says what it holds.
TEST(ReportTest, ARecordGoesInWholeOrNotAtAll) {
  for (const char* name : {"run.jsonl", "run.csv"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const fs::path path = dir / name;
    Recorder files(dir.path());
    UseFileOps use(files);
    auto report = ReportFile::Create(path.string());
    ASSERT_TRUE(report) << report.error();
    ASSERT_TRUE(report->Add(RecordOf("first.pic")));
    ASSERT_TRUE(report->Add(RecordOf("second.pic")));
    const std::string whole = ReadFile(path);
    files.room[name] = static_cast<off_t>(whole.size() + 20);  // part of one more
    const Expected<void> third = report->Add(RecordOf("third.pic"));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "cannot write the report " + path.string() +
                                 ": No space left on device; it holds the first 2 records, and "
                                 "no more");
    EXPECT_EQ(ReadFile(path), whole);
    EXPECT_TRUE(whole.ends_with("\n"));
    EXPECT_TRUE(report->Close());
  }
}

}  // namespace
}  // namespace picview::test
