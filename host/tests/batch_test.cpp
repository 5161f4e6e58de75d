// Batches as an archive runs them: every input accounted for, folders that
// cannot be read named, inputs found by content, lists of names, reports,
// and reruns that finish what a killed run left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace picview::test
