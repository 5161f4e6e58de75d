// Where picview's outputs go: a file replaced whole, a device, FIFO or socket
// written in place and never replaced, a link followed and kept unless
// another user planted it, a file the user may not write left alone, nothing
// else touched; and the temporary files a killed run leaves, removed by the
// next, and only those.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/prctl.h>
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
#include <regex>
#include <thread>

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

// Standard output on a file: that file is replaced, as one named would be.
TEST(OutputTest, StandardOutputByNameOnAFileReplacesIt) {
  ScratchDir dir;
  const fs::path file = dir / "out.png";
  WriteFile(file, std::string("earlier"));
  RunOptions toFile;
  toFile.stdoutFile = file;
  const RunResult r = Picview({"render", kDemo, "-o", "/dev/stdout", "-f", "png"}, toFile);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(file) == DemoPng());
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"out.png"});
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

// Users the tests run programs as, with setpriv, when they run as root: the
// one whose outputs are at stake, and another who would plant links.
struct User {
  uid_t uid;
  gid_t gid;
};
const User kNobody{65534, 65534};
const User kOther{4242, 4242};
User Self() {
  return {geteuid(), getegid()};
}
bool IsRoot() {
  return geteuid() == 0;
}

std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return name;
}

// `program args` as `user`: as it is when that is who we are.
std::vector<std::string> As(const User& user, std::vector<std::string> command) {
  if (user.uid == geteuid()) return command;
  command.insert(command.begin(), {Tool("setpriv"), "--reuid=" + std::to_string(user.uid),
                                   "--regid=" + std::to_string(user.gid), "--clear-groups"});
  return command;
}

RunResult RunCommand(const std::vector<std::string>& command) {
  return test::Run(command[0], {command.begin() + 1, command.end()});
}

void Own(const fs::path& p, const User& user, mode_t mode) {
  ASSERT_EQ(::lchown(p.c_str(), user.uid, user.gid), 0) << p;
  if (!fs::is_symlink(p)) {
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }
}

// A scratch tree every test user can walk, with picview, the writer of
// half-made outputs and a chart copied where they can reach them.
struct SharedTree {
  ScratchDir dir;
  fs::path picview, writer, chart;
  SharedTree() {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    picview = CopyOfPicview(dir / "tools");
    writer = dir / "tools" / "bin" / "temp_writer";
    fs::copy_file(PICVIEW_TEMP_WRITER, writer);
    // Under its own name, which the output records: its PNG is DemoPng()'s.
    chart = dir / fs::path(kDemo).filename();
    fs::copy_file(kDemo, chart);
    fs::permissions(chart, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  fs::path operator/(const std::string& name) const { return dir / name; }
  std::vector<std::string> Render(const fs::path& output) const {
    return {picview.string(), "render", chart.string(), "-o", output.string(), "-f", "png"};
  }
};

// A link someone else planted is not followed, in a folder others can write
// to; the user's own, or the folder owner's, is, as the kernel's
// protected-symlinks rule has it (whatever this machine's setting says).
TEST(OutputTest, ALinkIsFollowedOnlyWhenTheUserCanTrustWhoMadeIt) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make files of other users";
  const User root{0, 0};
  struct Case {
    const char* name;
    mode_t folderMode;
    User folderOwner, linkOwner, runner;
    bool throughFolder;  // the link is a folder on the output's path
    bool followed;
  };
  const Case cases[] = {
      {"sticky, planted, root runs", 01777, root, kOther, root, false, false},
      {"world-writable, planted", 0777, root, kOther, kNobody, false, false},
      {"group-writable, planted", 0775, {kNobody.uid, kOther.gid}, kOther, kNobody, false, false},
      {"sticky, planted folder", 01777, root, kOther, kNobody, true, false},
      {"sticky, the user's own", 01777, root, kNobody, kNobody, false, true},
      {"sticky, the folder owner's", 01777, kOther, kOther, kNobody, false, true},
      {"only the user writes there", 0755, kNobody, kOther, kNobody, false, true},
  };
  SharedTree tree;
  const std::string png = DemoPng();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = tree / std::to_string(n++);
    const fs::path shared = base / "shared", own = base / "own";
    fs::create_directories(shared);
    fs::create_directories(own);
    Own(base, {0, 0}, 0755);
    Own(own, c.runner, 0755);
    const fs::path keys = own / "keys";
    WriteFile(keys, std::string("ssh-ed25519 AAAA"));
    Own(keys, c.runner, 0600);
    const fs::path link = c.throughFolder ? shared / "sub" : shared / "chart.png";
    fs::create_symlink(c.throughFolder ? own : keys, link);
    Own(link, c.linkOwner, 0);
    Own(shared, c.folderOwner, c.folderMode);
    const fs::path output = c.throughFolder ? link / "keys" : link;

    const RunResult r = RunCommand(As(c.runner, tree.Render(output)));
    EXPECT_TRUE(fs::is_symlink(link));
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(ReadFile(keys) == png);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picview: " + tree.chart.string() + ": will not write " + output.string() +
                         ": " + (c.throughFolder ? link.string() : std::string("it")) +
                         " is a link another user made in a folder others can write to\n");
    EXPECT_TRUE(ReadFile(keys) == "ssh-ed25519 AAAA");
    EXPECT_EQ(FilesIn(own), std::set<std::string>{"keys"});
  }
}

// What the user could not open for writing is not replaced; root replacing
// another user's file leaves it theirs, with its mode.
TEST(OutputTest, OnlyAFileTheUserMayWriteIsReplacedAndItKeepsItsOwner) {
  const User root{0, 0};
  const User group{kNobody.uid, kOther.gid};
  const User user = IsRoot() ? kNobody : Self();
  struct Case {
    const char* name;
    User owner;
    mode_t mode;
    User runner;
    bool replaced;
  };
  const Case cases[] = {
      {"the user's own, read-only", user, 0444, user, false},
      {"the user's own", user, 0640, user, true},
      {"root's, read-only, in a folder the user may write", root, 0444, kNobody, false},
      {"root's, writable by all", root, 0666, kNobody, true},
      {"another's, replaced by root", group, 0640, root, true},
      {"another's, read-only, replaced by root", group, 0400, root, true},
  };
  SharedTree tree;
  const std::string png = DemoPng();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!IsRoot() && (c.owner.uid != geteuid() || c.runner.uid != geteuid())) continue;
    const fs::path folder = tree / std::to_string(n++);
    fs::create_directories(folder);
    const fs::path out = folder / "chart.png";
    WriteFile(out, std::string("earlier"));
    Own(out, c.owner, c.mode);
    Own(folder, Self(), 0777);

    const RunResult r = RunCommand(As(c.runner, tree.Render(out)));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.replaced) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(ReadFile(out) == png);
      EXPECT_EQ(st.st_uid, c.runner.uid == 0 ? c.owner.uid : c.runner.uid);
      if (c.runner.uid == 0) {
        EXPECT_EQ(st.st_gid, c.owner.gid);
      }
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "picview: " + tree.chart.string() + ": will not replace " + out.string() +
                           ": you may not write to it\n");
      EXPECT_TRUE(ReadFile(out) == "earlier");
      EXPECT_EQ(st.st_uid, c.owner.uid);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// The processes at the ends of the tree; each above them ends with its
// child (unshare, a shell waiting for it).
void KillTree(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  bool any = false;
  for (pid_t child; children >> child; any = true) KillTree(child);
  if (!any) kill(pid, SIGKILL);
}

// A program left running: its first line of output, and a way to end it.
class Started {
 public:
  explicit Started(const std::vector<std::string>& command) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
    close(out[0]);
  }
  ~Started() { End(); }
  const std::string& line() const { return line_; }
  // With whatever it started: the first process of a namespace takes the
  // rest with it.
  void End() {
    if (pid_ <= 0) return;
    KillTree(pid_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

bool Locked(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// The kernel lets go of a killed process's locks as it ends; a process in
// another namespace may end after the one we waited for.
void WaitUnlocked(const fs::path& file) {
  for (int i = 0; i < 1000 && Locked(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(Locked(file)) << file;
}

// A killed run's temporary files are removed by the next run in the folder,
// and nothing else: not a live run's, not another user's or another
// machine's, not a file that only looks like one of ours. As root and as a
// user.
TEST(OutputTest, ALaterRunRemovesTheTemporaryFilesOfAGoneRun) {
  std::vector<User> users = {Self()};
  if (IsRoot()) users.push_back(kNobody);
  for (const User& user : users) {
    SCOPED_TRACE("as uid " + std::to_string(user.uid));
    SharedTree tree;
    const User other = IsRoot() ? (user.uid == 0 ? kNobody : User{0, 0}) : user;
    const std::string host = HostName();
    const fs::path out = tree / "out";
    for (const fs::path& folder : {out, out / "sub"}) {
      fs::create_directories(folder);
      Own(folder, user, 01777);  // the other user's temporary files go there too
    }
    const auto gone = [&](const User& u, const fs::path& output) {
      Started writer(As(u, {tree.writer.string(), output.string()}));
      EXPECT_TRUE(writer.line().starts_with(output.parent_path().string() + "/.")) << output;
      return fs::path(writer.line()).filename().string();
    };
    std::set<fs::path> removed, kept;
    std::vector<std::unique_ptr<Started>> live;
    for (const fs::path& folder : {out, out / "sub"}) {
      removed.insert(folder / gone(user, folder / "a.png"));
      live.push_back(std::make_unique<Started>(
          As(user, {tree.writer.string(), (folder / "b.png").string(), "hold"})));
      kept.insert(live.back()->line());
      if (other.uid != user.uid) kept.insert(folder / gone(other, folder / "c.png"));
      // One of ours moved here from another machine's name.
      const std::string moved = gone(user, folder / "d.png");
      const std::string elsewhere = std::regex_replace(
          moved, std::regex("\\.picview-" + host + "-"), ".picview-another-host-");
      fs::rename(folder / moved, folder / elsewhere);
      kept.insert(folder / elsewhere);
      // A copy of one: on another inode than its name says.
      const std::string original = gone(user, folder / "e.png");
      const std::string copy = ".f" + original.substr(2);
      fs::copy_file(folder / original, folder / copy);
      removed.insert(folder / original);
      kept.insert(folder / copy);
      // The user's own files that look like ours.
      for (const std::string& name :
           {".budget.xlsx.picview-" + host + "-" + std::to_string(AGonePid()) + "-draft2",
            ".g.png.picview-" + host + "-" + std::to_string(AGonePid()) + "-Ab12Cd",
            std::string(".h.png.Ab12Cd")}) {
        WriteFile(folder / name, std::string("the user's"));
        Own(folder / name, user, 0644);
        kept.insert(folder / name);
      }
    }
    fs::create_directories(tree / "in" / "sub");
    fs::copy_file(kDemo, tree / "in" / "sub" / "chart.pic");
    Own(tree / "in", Self(), 0755);
    Own(tree / "in" / "sub", Self(), 0755);
    Own(tree / "in" / "sub" / "chart.pic", Self(), 0644);
    const RunResult batch =
        RunCommand(As(user, {tree.picview.string(), "render", "-r", (tree / "in").string(), "-d",
                             out.string(), "-j", "2"}));
    EXPECT_EQ(batch.status, 0) << batch.err;
    const RunResult single = RunCommand(As(user, tree.Render(out / "one.png")));
    EXPECT_EQ(single.status, 0) << single.err;
    for (const fs::path& file : removed) EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    // Once its writer is killed, the live one goes too.
    for (auto& writer : live) {
      writer->End();
      WaitUnlocked(writer->line());
    }
    const RunResult after = RunCommand(As(user, tree.Render(out / "sub" / "two.png")));
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_FALSE(fs::exists(live[1]->line()));
    EXPECT_TRUE(fs::exists(live[0]->line()));  // a folder it did not write to
  }
}

// A batch's outputs wait, written, for their group to be put in place; its
// parent holds them as live from the moment their workers hand them on, so a
// run beside it leaves them alone.
TEST(OutputTest, ABatchsWaitingOutputsSurviveARunBesideIt) {
  ScratchDir dir;
  constexpr int kInputs = 60;
  fs::create_directories(dir / "in");
  for (int i = 0; i < kInputs; ++i)
    fs::copy_file(AllPictures()[static_cast<size_t>(i) % AllPictures().size()],
                  dir / "in" / (std::to_string(i) + ".pic"));
  const fs::path out = dir / "out", errors = dir / "errors";
  fs::create_directories(out);
  const pid_t batch = fork();
  if (batch == 0) {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(err, 2);
    execl(PICVIEW_BIN, PICVIEW_BIN, "render", "-r", (dir / "in").c_str(), "-d", out.c_str(), "-j",
          "2", "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Two workers hold at most one temporary file each: with three there, the
  // parent holds at least one, waiting for its group.
  const auto waiting = [&] {
    std::set<fs::path> temps;
    for (const auto& e : fs::directory_iterator(out))
      if (Contains(e.path().filename().string(), ".picview-")) temps.insert(e.path());
    return temps;
  };
  bool stopped = false;
  for (int i = 0; i < 100000 && !stopped; ++i)
    if (waiting().size() >= 3) stopped = kill(batch, SIGSTOP) == 0;
  ASSERT_TRUE(stopped) << "the batch ended before three outputs waited";
  // Its workers may go on to make more, never fewer.
  const std::set<fs::path> before = waiting();
  const RunResult beside = Picview({"render", kDemo, "-o", (out / "beside.png").string()});
  EXPECT_EQ(beside.status, 0) << beside.err;
  for (const fs::path& temp : before) EXPECT_TRUE(fs::exists(temp)) << temp;
  kill(batch, SIGCONT);
  int status = 0;
  waitpid(batch, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(errors);
  EXPECT_EQ(FilesIn(out).size(), static_cast<size_t>(kInputs + 1));
}

// One the user may not remove (in a folder they may not write to) is named.
TEST(OutputTest, AStaleTemporaryFileThatCannotBeRemovedIsNamed) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to leave a user's file in a folder they cannot write";
  SharedTree tree;
  const fs::path folder = tree / "closed";
  fs::create_directories(folder);
  Own(folder, kNobody, 0777);
  Started writer(As(kNobody, {tree.writer.string(), (folder / "a.png").string()}));
  const fs::path stale = writer.line();
  ASSERT_TRUE(fs::exists(stale));
  Own(folder, {0, 0}, 0755);
  const RunResult named = RunCommand(As(kNobody, tree.Render(folder / "x.png")));
  EXPECT_EQ(named.status, 1);
  EXPECT_TRUE(
      named.err.starts_with("picview: " + stale.string() +
                            ": cannot remove this stale temporary file: Permission denied\n"))
      << named.err;
  EXPECT_TRUE(fs::exists(stale));
}

// A lock is seen across process id namespaces, where a process id is not:
// a live run's temporary files survive a run in another namespace, also one
// that has the same id (two containers, each picview as their first
// process), and go once that run is killed. As root and as a user.
TEST(OutputTest, ARunInAnotherPidNamespaceKeepsItsTemporaryFilesWhileItLives) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make a process id namespace";
  for (const User& user : {User{0, 0}, kNobody}) {
    SCOPED_TRACE("as uid " + std::to_string(user.uid));
    SharedTree tree;
    const fs::path out = tree / "out";
    fs::create_directories(out);
    Own(out, user, 0755);
    const std::string unshare = Tool("unshare");
    const std::vector<std::string> inNamespace = {unshare, "--pid", "--fork", "--kill-child"};
    const auto writer = [&](const std::string& name) {
      return As(user, {tree.writer.string(), (out / name).string(), "hold"});
    };
    // With a process id that no process has here.
    const pid_t free = AGonePid();
    std::vector<std::string> numbered = inNamespace;
    numbered.insert(
        numbered.end(),
        {"/bin/sh", "-c", "echo $(($0 - 1)) > /proc/sys/kernel/ns_last_pid; \"$@\" & wait",
         std::to_string(free)});
    for (const std::string& a : writer("a.png")) numbered.push_back(a);
    Started apart(numbered);
    ASSERT_TRUE(Contains(apart.line(), "-" + std::to_string(free) + "-")) << apart.line();
    // As the first process of its namespace.
    std::vector<std::string> first = inNamespace;
    for (const std::string& a : writer("b.png")) first.push_back(a);
    Started firstToo(first);
    ASSERT_TRUE(Contains(firstToo.line(), "-1-")) << firstToo.line();

    const RunResult here = RunCommand(As(user, tree.Render(out / "x.png")));
    EXPECT_EQ(here.status, 0) << here.err;
    std::vector<std::string> cleaner = inNamespace;
    for (const std::string& a : As(user, tree.Render(out / "y.png"))) cleaner.push_back(a);
    const RunResult alsoFirst = RunCommand(cleaner);
    EXPECT_EQ(alsoFirst.status, 0) << alsoFirst.err;
    EXPECT_TRUE(fs::exists(apart.line()));
    EXPECT_TRUE(fs::exists(firstToo.line()));

    apart.End();
    firstToo.End();
    WaitUnlocked(apart.line());
    WaitUnlocked(firstToo.line());
    const RunResult again = RunCommand(As(user, tree.Render(out / "z.png")));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(fs::exists(apart.line()));
    EXPECT_FALSE(fs::exists(firstToo.line()));
  }
}

}  // namespace
}  // namespace picview::test
