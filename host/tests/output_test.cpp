// Where picview's outputs go: a file replaced whole, a device, FIFO or socket
// written in place and never replaced, a link followed and kept, nothing else
// touched; and the temporary files a killed run leaves, removed by the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>

#include "host/tests/helpers.h"

namespace picview::test {
namespace {

mode_t TypeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

std::string ReadAllFrom(int fd) {
  std::string bytes;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

std::string DemoPng() {
  ScratchDir dir;
  const RunResult r = Picview({"render", kDemo, "-o", (dir / "demo.png").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadFile(dir / "demo.png");
}

TEST(OutputTest, AFifoIsWrittenInPlaceForItsReader) {
  ScratchDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reader = std::async(std::launch::async,
                           [&] { return ReadAllFrom(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC)); });
  const RunResult r = Picview({"render", kDemo, "-o", fifo.string(), "-f", "png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(reader.get() == DemoPng());
  EXPECT_EQ(TypeOf(fifo), S_IFIFO);
}

TEST(OutputTest, ASocketIsWrittenInPlace) {
  ScratchDir dir;
  const fs::path path = dir / "sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  auto reader = std::async(std::launch::async, [&] {
    return ReadAllFrom(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  });
  const RunResult r = Picview({"render", kDemo, "-o", path.string(), "-f", "png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(reader.get() == DemoPng());
  EXPECT_EQ(TypeOf(path), S_IFSOCK);
  ::close(listener);
}

// As root a rename would replace the device node itself; nodes of our own
// stand in for /dev/null and /dev/full there. Other users cannot make nodes,
// nor replace the real ones.
TEST(OutputTest, DevicesAreWrittenInPlaceAndABlockDeviceIsRefused) {
  ScratchDir dir;
  const bool root = ::geteuid() == 0;
  const fs::path null = root ? dir / "null" : fs::path("/dev/null");
  const fs::path full = root ? dir / "full" : fs::path("/dev/full");
  if (root) {
    ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  }
  const RunResult toNull = Picview({"render", kDemo, "-o", null.string(), "-f", "png"});
  EXPECT_EQ(toNull.status, 0) << toNull.err;
  EXPECT_EQ(toNull.err, "");
  EXPECT_EQ(TypeOf(null), S_IFCHR);

  const RunResult toFull = Picview({"render", kDemo, "-o", full.string(), "-f", "svg"});
  EXPECT_EQ(toFull.status, 1);
  EXPECT_EQ(toFull.err, "picview: " + kDemo + ": cannot write " + full.string() +
                            ": No space left on device\n");
  EXPECT_EQ(TypeOf(full), S_IFCHR);

  if (!root) {
    GTEST_SKIP() << "a block device node needs root to make";
  }
  const fs::path block = dir / "disk";
  ASSERT_EQ(::mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
  const RunResult toBlock = Picview({"render", kDemo, "-o", block.string(), "-f", "png"});
  EXPECT_EQ(toBlock.status, 1);
  EXPECT_EQ(toBlock.err,
            "picview: " + kDemo + ": cannot write " + block.string() + ": is a block device\n");
  EXPECT_EQ(TypeOf(block), S_IFBLK);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(OutputTest, StandardOutputByNameIsWrittenInPlace) {
  const RunResult r = Picview({"render", kDemo, "-o", "/dev/stdout", "-f", "png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == DemoPng());
}

// The link stays a link; the file it resolves to is replaced, or made.
TEST(OutputTest, ALinkIsFollowedAndKept) {
  ScratchDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "links");
  WriteFile(dir / "real" / "old.png", std::string("earlier"));
  fs::create_symlink("../real/old.png", dir / "links" / "to-old.png");
  fs::create_symlink("../real/new.png", dir / "links" / "to-new.png");  // points at nothing yet
  fs::create_symlink("to-old.png", dir / "links" / "chain.png");
  const std::string png = DemoPng();
  for (const char* link : {"to-old.png", "to-new.png", "chain.png"}) {
    const fs::path at = dir / "links" / link;
    const RunResult r = Picview({"render", kDemo, "-o", at.string()});
    EXPECT_EQ(r.status, 0) << link << ": " << r.err;
    EXPECT_EQ(TypeOf(at), S_IFLNK) << link;
    EXPECT_TRUE(ReadFile(at) == png) << link;
  }
  EXPECT_EQ(TypeOf(dir / "real" / "old.png"), S_IFREG);
  EXPECT_EQ(TypeOf(dir / "real" / "new.png"), S_IFREG);
  // Nothing else was left in either folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "links"), fs::directory_iterator()), 3);
}

// Every command: a full device is a failure with its reason; a reader that
// went away ends picview quietly, by SIGPIPE, as it ends cat or grep.
TEST(OutputTest, StandardOutputErrorsAreNeverLost) {
  ScratchDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"identify", "--json", kDemo},
      {"identify", "--csv", "-r", kCorpus.string()},
      {"trace", kDemo},
      {"trace", "--json", kDemo},
      {"text", kDemo},
      {"info"},
      {"--version"},
      {"render", kDemo, "-o", "-", "-f", "svg"},
      {"render", kDemo, "--report", "-", "-o", (dir / "x.svg").string()},
  };
  for (const auto& args : commands) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    RunOptions full;
    full.stdoutFile = "/dev/full";
    const RunResult r = Picview(args, full);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
    EXPECT_TRUE(r.err.ends_with(": cannot write output: No space left on device\n"))
        << shown << r.err;

    RunOptions closed;
    closed.stdoutClosed = true;
    const RunResult c = Picview(args, closed);
    EXPECT_EQ(c.status, -SIGPIPE) << shown << c.err;
    EXPECT_EQ(c.err, "") << shown;
  }
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

pid_t AGonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A killed run's temporary files carry its process id; the next run in the
// folder removes those whose process is gone, and only ours.
TEST(OutputTest, ALaterRunRemovesTheTemporaryFilesOfAGoneRun) {
  ScratchDir dir;
  fs::create_directories(dir / "out" / "sub");
  const std::string host = HostName();
  const std::string gone = ".a.png.picview-" + host + "-" + std::to_string(AGonePid()) + "-Ab12Cd";
  const std::string alive = ".b.png.picview-" + host + "-" + std::to_string(getpid()) + "-Ab12Cd";
  const std::string elsewhere = ".c.png.picview-another-host-1-Ab12Cd";
  const std::string unlike = ".d.png.Ab12Cd";  // not one of ours
  for (const std::string& name : {gone, alive, elsewhere, unlike}) {
    WriteFile(dir / "out" / name, std::string("part of a PNG"));
    WriteFile(dir / "out" / "sub" / name, std::string("part of a PNG"));
  }
  fs::create_directories(dir / "in" / "sub");
  fs::copy_file(kDemo, dir / "in" / "sub" / "chart.pic");
  const RunResult batch =
      Picview({"render", "-r", (dir / "in").string(), "-d", (dir / "out").string(), "-j", "2"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  const RunResult single = Picview({"render", kDemo, "-o", (dir / "out" / "one.png").string()});
  EXPECT_EQ(single.status, 0) << single.err;
  for (const fs::path& folder : {dir / "out", dir / "out" / "sub"}) {
    EXPECT_FALSE(fs::exists(folder / gone)) << folder;
    for (const std::string& kept : {alive, elsewhere, unlike})
      EXPECT_TRUE(fs::exists(folder / kept)) << folder << " " << kept;
  }

  // One this user may not remove (another's, in a shared folder) is named.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a file another user cannot remove";
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  WriteFile(shared / gone, std::string("part of a PNG"));
  RunOptions user;
  user.unprivileged = true;
  fs::copy_file(kDemo, dir / "chart.pic");
  fs::permissions(dir / "chart.pic", fs::perms::all);
  const RunResult named =
      test::Run(CopyOfPicview(dir / "tools").string(),
                {"render", (dir / "chart.pic").string(), "-o", (shared / "x.png").string()}, user);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.err, "picview: " + (shared / gone).string() +
                           ": cannot remove this stale temporary file: Operation not permitted\n");
  EXPECT_TRUE(fs::exists(shared / "x.png"));
}

}  // namespace
}  // namespace picview::test
