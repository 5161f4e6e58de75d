// picfilter as the desktop and the shell meet it once installed: the shared
// MIME database and file(1) tell charts by their content, under any name, and
// claim none of the other formats that also use .pic; both agree with what
// picview itself takes as a chart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

constexpr const char* kChartType = "image/x-lotus-pic";

// The build installed into a scratch prefix, its MIME database refreshed by
// the install itself.
class InstalledTree {
 public:
  InstalledTree() {
    const RunResult r =
        test::Run(CMAKE_COMMAND, {"--install", PICVIEW_BUILD_DIR, "--prefix", prefix()});
    if (r.status != 0) throw std::runtime_error("cmake --install failed: " + r.err);
  }
  std::string prefix() const { return (dir_ / "prefix").string(); }
  fs::path share() const { return dir_ / "prefix" / "share"; }
  fs::path scratch() const { return dir_.path(); }

  // The installed data first, then the system's, as a desktop session has them.
  std::vector<std::string> Session() const {
    return {"XDG_DATA_DIRS=" + share().string() + ":/usr/local/share:/usr/share",
            "XDG_DATA_HOME=" + (dir_ / "home-data").string()};
  }

 private:
  ScratchDir dir_;
};

struct Sample {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every real chart and example under its own name and without an extension,
// and a chart whose header matches only in the 12 bytes picview requires.
std::vector<Sample> Charts() {
  std::vector<Sample> charts;
  for (const fs::path& p : AllPictures()) {
    const std::string bytes = ReadFile(p);
    charts.push_back({p.filename().string(), Bytes(bytes)});
    charts.push_back({p.stem().string(), Bytes(bytes)});
  }
  const std::vector<uint8_t> variant =
      Pic(false).Hex("01 00 00 00 01 00 08 00 44 00 00 00 00 0D 00 0A 00").Move(0, 0).End();
  charts.push_back({"variant.pic", variant});
  charts.push_back({"variant", variant});
  return charts;
}

// Other files that are named .pic.
std::vector<Sample> NotCharts() {
  // A DOS paint program's image: 0x1234, 320 x 200, one plane, a palette byte.
  const std::vector<uint8_t> paint = FromHex("34 12 40 01 C8 00 00 00 00 00 31 FF 00 00 00 00");
  // A 3D package's image: magic, version 3.71, an empty comment, "PICT", 2 x 2.
  std::vector<uint8_t> render = FromHex("53 80 F6 34 40 6D 70 A4");
  render.resize(88, 0);
  render = Concat(render, Concat(Bytes("PICT"), FromHex("00 02 00 02 3F 80 00 00 00 03 00 00")));
  // A high-dynamic-range image: a text header, then two RGBE pixels.
  const std::vector<uint8_t> hdr = Concat(Bytes("#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n"),
                                          FromHex("80 80 80 81 40 40 40 80"));
  std::vector<uint8_t> shortHeader = kPicHeader;
  shortHeader.resize(11);
  std::vector<uint8_t> wrongByte = Pic().Move(0, 0).End();
  wrongByte[11] = 0x01;
  return {{"paint.pic", paint},
          {"render.pic", render},
          {"hdr.pic", hdr},
          {"empty.pic", {}},
          {"notes.pic", Bytes("Quarterly figures: see SALES.WK1 and the chart in SALES.PIC\n")},
          {"short.pic", shortHeader},
          {"header-differs.pic", wrongByte}};
}

fs::path Place(const InstalledTree& tree, const Sample& s) {
  const fs::path dir = tree.scratch() / "files";
  fs::create_directories(dir);
  WriteFile(dir / s.name, s.bytes);
  return dir / s.name;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The ways a desktop asks for a file's type. xdg-mime hands the question to
// the desktop's own tool: gio under GNOME and the desktops built like it, the
// shared-MIME-info reader `mimetype` elsewhere.
struct Lookup {
  const char* name;
  std::function<std::string(const InstalledTree&, const fs::path&)> type;
};

std::string Gio(const InstalledTree& tree, const fs::path& file) {
  RunOptions options;
  options.env = tree.Session();
  const RunResult r = test::Run("/usr/bin/env", {"gio", "info", file.string()}, options);
  const std::string key = "standard::content-type: ";
  for (const std::string& line : Lines(r.out))
    if (auto at = line.find(key); at != std::string::npos) return line.substr(at + key.size());
  return "(gio: " + r.err + ")";
}

std::string XdgMime(const InstalledTree& tree, const fs::path& file, const char* desktop) {
  RunOptions options;
  options.env = tree.Session();
  options.env.push_back(std::string("XDG_CURRENT_DESKTOP=") + desktop);
  const RunResult r =
      Run("/usr/bin/env", {"xdg-mime", "query", "filetype", file.string()}, options);
  return r.status == 0 ? Trim(r.out) : "(xdg-mime: " + r.err + ")";
}

const Lookup kLookups[] = {
    {"gio info", Gio},
    {"xdg-mime under GNOME",
     [](const InstalledTree& t, const fs::path& f) { return XdgMime(t, f, "GNOME"); }},
    {"xdg-mime elsewhere",
     [](const InstalledTree& t, const fs::path& f) { return XdgMime(t, f, "X-Generic"); }},
};

bool PicviewTakes(const fs::path& file) {
  const RunResult r = Picview({"identify", "--json", file.string()});
  return nlohmann::json::parse(r.out).value("format", nlohmann::json()) == "Lotus PIC";
}

TEST(DesktopMimeTest, ChartsAreKnownByContentUnderAnyName) {
  const InstalledTree tree;
  ASSERT_TRUE(fs::exists(tree.share() / "mime" / "mime.cache"))
      << "the install did not refresh its MIME database";
  for (const Sample& s : Charts()) {
    const fs::path file = Place(tree, s);
    ASSERT_TRUE(PicviewTakes(file)) << s.name;
    for (const Lookup& lookup : kLookups)
      EXPECT_EQ(lookup.type(tree, file), kChartType) << s.name << " by " << lookup.name;
  }
}

TEST(DesktopMimeTest, OtherFilesNamedPicAreNotClaimed) {
  const InstalledTree tree;
  for (const Sample& s : NotCharts()) {
    const fs::path file = Place(tree, s);
    ASSERT_FALSE(PicviewTakes(file)) << s.name;
    for (const Lookup& lookup : kLookups) {
      const std::string type = lookup.type(tree, file);
      EXPECT_NE(type, kChartType) << s.name << " by " << lookup.name;
      EXPECT_TRUE(Contains(type, "/") && !Contains(type, "(")) << lookup.name << ": " << type;
    }
  }
}

TEST(DesktopMimeTest, TheTypeHasItsNameAliasAndComment) {
  const InstalledTree tree;
  const fs::path mime = tree.share() / "mime";
  EXPECT_TRUE(Contains(ReadFile(mime / "image" / "x-lotus-pic.xml"), "<comment>Lotus PIC chart"));
  EXPECT_TRUE(Contains(ReadFile(mime / "aliases"), "application/x-lotus-pic image/x-lotus-pic"));
  // Content alone decides: any glob would be taken for every file so named.
  EXPECT_FALSE(Contains(ReadFile(mime / "globs2"), kChartType));
}

// file(1) with the installed fragment, alone and after the system's magic.
TEST(DesktopMagicTest, FileNamesChartsAndNothingElse) {
  const InstalledTree tree;
  const std::string fragment = (tree.share() / "picfilter" / "lotus-pic.magic").string();
  ASSERT_TRUE(fs::exists(fragment));
  for (const std::string& magic : {fragment, "/usr/share/misc/magic:" + fragment}) {
    auto file = [&](const fs::path& f, bool mime) {
      std::vector<std::string> args = {"file", "-b", "-m", magic, f.string()};
      if (mime) args.push_back("--mime-type");
      const RunResult r = test::Run("/usr/bin/env", args);
      EXPECT_EQ(r.status, 0) << r.err;
      return Trim(r.out);
    };
    for (const Sample& s : Charts()) {
      const fs::path f = Place(tree, s);
      EXPECT_EQ(file(f, false), "Lotus PIC chart") << s.name << " with " << magic;
      EXPECT_EQ(file(f, true), kChartType) << s.name << " with " << magic;
    }
    for (const Sample& s : NotCharts()) {
      const fs::path f = Place(tree, s);
      EXPECT_FALSE(Contains(file(f, false), "Lotus")) << s.name << " with " << magic;
      EXPECT_NE(file(f, true), kChartType) << s.name << " with " << magic;
    }
  }
}

// The installed .thumbnailer's Exec line, expanded as a file manager does:
// split into words, %i the input's path, %u its URI, %o the output, %s the
// size, run without a shell with the installed picview first on the PATH.
class Thumbnailer {
 public:
  explicit Thumbnailer(const InstalledTree& tree) : tree_(tree) {
    const std::string entry = ReadFile(tree.share() / "thumbnailers" / "picview.thumbnailer");
    for (const std::string& line : Lines(entry)) {
      if (line.rfind("Exec=", 0) == 0) exec_ = line.substr(5);
      if (line.rfind("MimeType=", 0) == 0) mimeTypes_ = line.substr(9);
      if (line.rfind("TryExec=", 0) == 0) tryExec_ = line.substr(8);
    }
  }
  const std::string& mimeTypes() const { return mimeTypes_; }
  const std::string& tryExec() const { return tryExec_; }

  RunResult Run(const fs::path& input, const fs::path& output, int size) const {
    std::vector<std::string> argv = {"PATH=" + (fs::path(tree_.prefix()) / "bin").string() +
                                     ":/usr/bin:/bin"};
    std::istringstream words(exec_);
    for (std::string word; words >> word;) {
      std::string expanded;
      for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%' || i + 1 == word.size()) {
          expanded += word[i];
          continue;
        }
        switch (word[++i]) {
          case 'i':
            expanded += input.string();
            break;
          case 'u':
            expanded += "file://" + input.string();
            break;
          case 'o':
            expanded += output.string();
            break;
          case 's':
            expanded += std::to_string(size);
            break;
          case '%':
            expanded += '%';
            break;
          default:
            ADD_FAILURE() << "unknown field code %" << word[i] << " in " << exec_;
        }
      }
      argv.push_back(expanded);
    }
    return test::Run("/usr/bin/env", argv);
  }

 private:
  const InstalledTree& tree_;
  std::string exec_, mimeTypes_, tryExec_;
};

TEST(DesktopThumbnailTest, ExecLineWritesASquarePngOfTheAskedSize) {
  const InstalledTree tree;
  const Thumbnailer thumbnailer(tree);
  EXPECT_TRUE(Contains(thumbnailer.mimeTypes(), std::string(kChartType) + ";"));
  EXPECT_TRUE(fs::exists(fs::path(tree.prefix()) / "bin" / thumbnailer.tryExec()));
  // Where a file manager's own names may lead: spaces, no extension.
  const fs::path dir = tree.scratch() / "My Charts";
  fs::create_directories(dir);
  for (const fs::path& chart : AllPictures()) {
    const fs::path input = dir / chart.stem();
    fs::copy_file(chart, input);
    for (int size : {128, 256}) {
      const fs::path output = dir / ("thumb " + std::to_string(size));
      const RunResult r = thumbnailer.Run(input, output, size);
      ASSERT_EQ(r.status, 0) << chart << ": " << r.err;
      const Image png = DecodePng(ReadFile(output));
      EXPECT_EQ(png.width, size) << chart;
      EXPECT_EQ(png.height, size) << chart;
      // Drawn, not blank: some pixel is darker than the page.
      EXPECT_TRUE(std::any_of(png.argb.begin(), png.argb.end(),
                              [](uint32_t p) { return (p & 0xFF) < 0x80; }))
          << chart << " at " << size;
    }
  }
}

TEST(DesktopThumbnailTest, RefusesOtherFilesAndWritesNothing) {
  const InstalledTree tree;
  const Thumbnailer thumbnailer(tree);
  for (const Sample& s : NotCharts()) {
    const fs::path input = Place(tree, s);
    const fs::path out = tree.scratch() / "thumbs";
    fs::create_directories(out);
    const RunResult r = thumbnailer.Run(input, out / "thumb.png", 128);
    EXPECT_NE(r.status, 0) << s.name;
    EXPECT_TRUE(Contains(r.err, s.name)) << r.err;
    EXPECT_TRUE(fs::is_empty(out)) << s.name << " left a file behind";
  }
  // A missing input is a failure too, and says so.
  const RunResult gone = thumbnailer.Run(tree.scratch() / "gone.pic", tree.scratch() / "t.png", 64);
  EXPECT_EQ(gone.status, 1);
  EXPECT_FALSE(fs::exists(tree.scratch() / "t.png"));
}

TEST(DesktopThumbnailTest, AnOtherFormatOrASizeNoPngHoldsIsAUsageError) {
  const ScratchDir dir;
  const std::string chart = AllPictures()[0].string();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : {Case{{chart, (dir / "t.svg").string()}, "PNG"},
                        Case{{chart, (dir / "t.jpg").string()}, "JPG is not a format"},
                        Case{{"-s", "16385", chart, (dir / "t.png").string()}, "--size"},
                        Case{{"-s", "0", chart, (dir / "t.png").string()}, "--size"}}) {
    std::vector<std::string> args = {"thumbnail"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// The installed bash completion, found where bash-completion looks for it,
// and run as bash runs it on a TAB: the line split into COMP_WORDS, with "="
// a word of its own.
struct CompletionCase {
  std::string line;
  std::vector<std::string> words;
  std::vector<std::string> want;  // in this order, and nothing else
};

std::vector<CompletionCase> CompletionCases(const fs::path& charts) {
  const std::string dir = charts.string() + "/";
  return {
      {"picview ",
       {"picview", ""},
       {"render", "trace", "identify", "info", "thumbnail", "text", "validate"}},
      {"picview th", {"picview", "th"}, {"thumbnail"}},
      {"~/bin/picview th", {"~/bin/picview", "th"}, {"thumbnail"}},
      {"picview --v", {"picview", "--v"}, {"--version", "--via-table"}},
      {"picview render --fo", {"picview", "render", "--fo"}, {"--format", "--force"}},
      {"picview render -f ", {"picview", "render", "-f", ""}, {"svg", "png", "pdf"}},
      {"picview render --format=p", {"picview", "render", "--format", "=", "p"}, {"png", "pdf"}},
      {"picview identify --c", {"picview", "identify", "--c"}, {"--csv"}},
      {"picview --module m.so trace --j",
       {"picview", "--module", "m.so", "trace", "--j"},
       {"--json"}},
      {"picview thumbnail -s ", {"picview", "thumbnail", "-s", ""}, {}},
      {"picview info ", {"picview", "info", ""}, {}},
      {"picview render " + dir + "b",
       {"picview", "render", dir + "b"},
       {dir + "bar-chart.pic", dir + "bar.txt"}},
      {"picview render -d " + dir, {"picview", "render", "-d", dir}, {dir + "sub"}},
  };
}

// The files the cases name, and a shell's environment: the installed picview
// first on the PATH, the prefix as the home directory.
struct CompletionShell {
  InstalledTree tree;
  fs::path charts = tree.scratch() / "charts";
  RunOptions options;

  CompletionShell() {
    fs::create_directories(charts / "sub");
    fs::copy_file(kExamples / "bar-chart.pic", charts / "bar-chart.pic");
    WriteFile(charts / "bar.txt", "notes\n");
    options.env = tree.Session();
    options.env.push_back("PATH=" + tree.prefix() + "/bin:/usr/bin:/bin");
    options.env.push_back("HOME=" + tree.prefix());
  }
};

TEST(DesktopCompletionTest, BashCompletesCommandsOptionsValuesAndFiles) {
  const CompletionShell shell;
  const InstalledTree& tree = shell.tree;
  // With bash-completion, which loads the script on demand, and with the
  // script sourced into a bare bash.
  const std::string loadBySystem =
      "source /usr/share/bash-completion/bash_completion && __load_completion picview";
  const std::string loadByHand =
      "source " + (tree.share() / "bash-completion" / "completions" / "picview").string();
  for (const std::string& load : {loadBySystem, loadByHand}) {
    for (const CompletionCase& c : CompletionCases(shell.charts)) {
      std::vector<std::string> args = {"--norc",
                                       "--noprofile",
                                       "-c",
                                       load + R"( || exit 3
COMP_LINE=$1; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_POINT=${#COMP_LINE}
$(complete -p picview | sed 's/.*-F \([^ ]*\) .*/\1/') picview "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}")",
                                       "bash",
                                       c.line};
      args.insert(args.end(), c.words.begin(), c.words.end());
      const RunResult r = test::Run("/bin/bash", args, shell.options);
      EXPECT_EQ(r.status, 0) << load << ": " << r.err;
      EXPECT_EQ(r.err, "") << load;
      std::vector<std::string> got = Lines(r.out);
      std::erase(got, "");
      EXPECT_EQ(got, c.want) << "'" << c.line << "' with " << load;
    }
  }
}

// The Debian package, built from the same tree by the same install rules.
class DebianPackage {
 public:
  DebianPackage() {
    const RunResult r =
        Run(CMAKE_COMMAND, {"-DBUILD_DIR=" PICVIEW_BUILD_DIR, "-DOUT_DIR=" + dir_.path().string(),
                            "-DVERSION=" PICVIEW_VERSION, "-P", PICFILTER_MAKE_DEB});
    if (r.status != 0) throw std::runtime_error("make-deb failed: " + r.out + r.err);
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().extension() == ".deb")
        (e.path().filename().string().rfind("python3-", 0) == 0 ? python_ : deb_) = e.path();
    if (deb_.empty() || python_.empty() != !PICVIEW_PYTHON_PACKAGE)
      throw std::runtime_error("make-deb made no picfilter .deb, or python3-picfilter's was " +
                               std::string(PICVIEW_PYTHON_PACKAGE ? "missing" : "unexpected"));
  }
  const fs::path& deb() const { return deb_; }
  // The packages made: picfilter, and python3-picfilter where Python is built.
  std::vector<fs::path> debs() const {
    return python_.empty() ? std::vector<fs::path>{deb_} : std::vector<fs::path>{deb_, python_};
  }
  fs::path scratch() const { return dir_.path(); }

  RunResult Dpkg(std::vector<std::string> args) const {
    args.insert(args.begin(), "dpkg");
    return Run("/usr/bin/env", args);
  }
  RunResult DpkgDeb(const std::string& what) const { return DpkgDeb(what, deb_); }
  RunResult DpkgDeb(const std::string& what, const fs::path& deb) const {
    return Run("/usr/bin/env", {"dpkg-deb", what, deb.string()});
  }

 private:
  ScratchDir dir_;
  fs::path deb_;
  fs::path python_;  // python3-picfilter
};

std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    // Lexically: fs::relative would resolve a link to the name of its target.
    if (!e.is_directory()) files.insert(e.path().lexically_relative(root).string());
  return files;
}

TEST(DesktopPackageTest, InfoNamesThePackageAndTheLibrariesItNeeds) {
  const DebianPackage package;
  const RunResult info = package.DpkgDeb("--info");
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* field : {"Package: picfilter", "Version: " PICVIEW_VERSION,
                            "Maintainer: ", "Installed-Size: ", "Section: graphics",
                            "Description: ", "Recommends: shared-mime-info", " triggers"})
    EXPECT_TRUE(Contains(info.out, field)) << field << " in\n" << info.out;
  // From dpkg-shlibdeps: what picview and the module link.
  for (const char* library : {"libc6 (>=", "libstdc++6 (>=", "libcairo2 (>=", "libpango-1.0-0"})
    EXPECT_TRUE(Contains(info.out, library)) << library << " in\n" << info.out;
  // The triggers of shared-mime-info, man-db and libc do the refreshing.
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
    EXPECT_FALSE(Contains(info.out, std::string(" ") + script)) << script;
}

TEST(DesktopPackageTest, HoldsWhatMakeInstallInstallsAndNothingMore) {
  const DebianPackage package;
  const InstalledTree tree;
  std::set<std::string> packaged;
  for (const fs::path& deb : package.debs()) {
    const RunResult contents = package.DpkgDeb("--contents", deb);
    ASSERT_EQ(contents.status, 0) << contents.err;
    for (const std::string& line : Lines(contents.out)) {
      if (line.empty() || line[0] == 'd') continue;  // directories
      const std::string path = line.substr(line.find("./usr/") + 6);
      packaged.insert(path.substr(0, path.find(" -> ")));
    }
  }
  // The install, as Debian keeps it: manual pages compressed, zsh's
  // completion where Debian's zsh looks, the MIME database left to the
  // system's trigger, a changelog, copyright and lintian overrides added.
  std::set<std::string> installed;
  for (std::string f : FilesBelow(tree.prefix())) {
    if (f.rfind("share/mime/", 0) == 0 && f.rfind("share/mime/packages/", 0) != 0) continue;
    if (f.rfind("share/man/", 0) == 0) f += ".gz";
    if (f.rfind("share/zsh/site-functions/", 0) == 0)
      f.replace(0, std::strlen("share/zsh/site-functions"), "share/zsh/vendor-completions");
    // The system Python's own folder under /usr, a versioned one elsewhere.
    if (const size_t site = f.find("/dist-packages/");
        f.rfind("lib/python3", 0) == 0 && site != std::string::npos)
      f.replace(0, site, "lib/python3");
    installed.insert(f);
  }
  for (const fs::path& deb : package.debs()) {
    const std::string doc =
        "share/doc/" + deb.filename().string().substr(0, deb.filename().string().find('_')) + "/";
    installed.insert(doc + "changelog.gz");
    installed.insert(doc + "copyright");
  }
  installed.insert("share/lintian/overrides/picfilter");
  EXPECT_EQ(packaged, installed);
  for (const char* part :
       {"bin/picview", "share/mime/packages/picfilter.xml",
        "share/thumbnailers/picview.thumbnailer", "share/bash-completion/completions/picview",
        "share/picfilter/lotus-pic.magic", "share/man/man1/picview.1.gz",
        "share/picfilter/archives/archivematica/validate.sh",
        "share/zsh/vendor-completions/_picview"})
    EXPECT_TRUE(packaged.count(part)) << part;
  // Wherever the library directory and the headers' layout put them.
  for (const char* pattern : {"libpicfilter.so", "pkgconfig/picfilter.pc",
                              "cmake/picfilter/picfilterConfig.cmake", "entry_points.h"})
    EXPECT_TRUE(std::any_of(packaged.begin(), packaged.end(), [&](const std::string& f) {
      return Contains(f, pattern);
    })) << pattern;
}

// Neither errors nor warnings; what the package does on purpose is in its
// lintian overrides, each with its reason.
TEST(DesktopPackageTest, LintianFindsNoErrorsOrWarnings) {
  const DebianPackage package;
  std::vector<std::string> args = {"lintian", "--tag-display-limit", "0"};
  for (const fs::path& deb : package.debs()) args.push_back(deb.string());
  const RunResult r = test::Run("/usr/bin/env", args);
  for (const std::string& line : Lines(r.out)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
  }
  // 1 for errors, 2 when lintian itself failed.
  EXPECT_EQ(r.status, 0) << r.err;
}

// The licence of LICENSE, in Debian's machine-readable form: its holders as
// the copyright and its terms, line by line, as the Expat licence's text.
TEST(DesktopPackageTest, CopyrightIsTheSourcesLicence) {
  const DebianPackage package;
  const fs::path dir = package.scratch() / "unpacked";
  const RunResult unpacked =
      test::Run("/usr/bin/env", {"dpkg-deb", "-x", package.deb().string(), dir.string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  const std::string copyright = ReadFile(dir / "usr" / "share" / "doc" / "picfilter" / "copyright");
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                "Upstream-Name: picfilter\n\n"
                "Files: *\n"
                "Copyright: 2026 the picfilter developers\n"
                "License: Expat\n\n"
                "License: Expat\n"
                " Permission is hereby granted, free of charge, to any person obtaining a copy\n",
                0),
            0u)
      << copyright;
  const std::string licence = ReadFile(fs::path(PICVIEW_SOURCE_DIR) / "LICENSE");
  EXPECT_EQ(licence.rfind("MIT License\n\nCopyright (c) 2026 the picfilter developers\n", 0), 0u);
  std::string terms;
  for (const std::string& line : Lines(licence.substr(licence.find("Permission"))))
    terms += line.empty() ? " .\n" : " " + line + "\n";
  EXPECT_TRUE(copyright.ends_with("License: Expat\n" + terms)) << copyright;
}

// Installed into a root of its own with that root's dpkg database: picview
// runs from there on a real chart, and removing the package leaves nothing.
TEST(DesktopPackageTest, InstallsIntoARootRunsAndRemovesCleanly) {
  const DebianPackage package;
  const fs::path root = package.scratch() / "root";
  const fs::path admin = root / "var" / "lib" / "dpkg";
  fs::create_directories(admin / "updates");
  fs::create_directories(admin / "info");
  WriteFile(admin / "status", "");
  const std::vector<std::string> dpkg = {"--root=" + root.string(), "--log=/dev/null",
                                         "--force-not-root"};
  auto withDpkg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), dpkg.begin(), dpkg.end());
    return package.Dpkg(args);
  };
  // The root has none of the libraries the package depends on.
  const RunResult installed = withDpkg({"--force-depends", "-i", package.deb().string()});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  // picview loads the versioned library: it runs without the development link.
  std::vector<fs::path> links;
  for (const auto& e : fs::recursive_directory_iterator(root / "usr" / "lib"))
    if (e.path().filename() == "libpicfilter.so") links.push_back(e.path());
  ASSERT_EQ(links.size(), 1u);
  fs::remove(links[0]);
  const std::string picview = (root / "usr" / "bin" / "picview").string();
  const RunResult version = test::Run(picview, {"--version"});
  EXPECT_TRUE(Contains(version.out, "(module built ")) << version.out << version.err;
  const fs::path svg = package.scratch() / "demo.svg";
  const RunResult render =
      test::Run(picview, {"render", (kCorpus / "pcsig0588-demo.pic").string(), "-o", svg.string()});
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_TRUE(SummariseSvg(ReadFile(svg)).wellFormed);

  const RunResult purged = withDpkg({"--purge", "picfilter"});
  ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
  std::set<std::string> left = FilesBelow(root);
  std::erase_if(left, [](const std::string& f) { return f.rfind("var/lib/dpkg/", 0) == 0; });
  EXPECT_TRUE(left.empty()) << *left.begin();
  EXPECT_FALSE(fs::exists(root / "usr"));
}

// zsh, with its completion system started as a user's .zshrc does, finds
// the installed _picview and completes through the bash completion. zsh's
// compadd, which narrows candidates to the word typed, is stood in for by
// one that prints them, so each answer holds at least the expected ones.
TEST(DesktopCompletionTest, ZshCompletesThroughTheBashCompletion) {
  const CompletionShell shell;
  const InstalledTree& tree = shell.tree;
  const std::string script = "fpath=(" + (tree.share() / "zsh" / "site-functions").string() +
                             R"( $fpath)
autoload -Uz compinit && compinit -u -D
compadd() { local -a a; a=("$@"); print -rl -- "${(@)a[${a[(i)-]}+1,-1]}" }
compset() { return 1 }
words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}
eval "$_comps[picview]")";
  for (const CompletionCase& c : CompletionCases(shell.charts)) {
    // zsh keeps "--option=value" one word; bash-completion's cases cover it.
    if (c.want.empty() || std::count(c.words.begin(), c.words.end(), "=")) continue;
    std::vector<std::string> args = {"-f", "-c", script, "zsh"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const RunResult r = test::Run("/usr/bin/zsh", args, shell.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.line;
    const std::vector<std::string> lines = Lines(r.out);
    const std::set<std::string> got(lines.begin(), lines.end());
    for (const std::string& want : c.want)
      EXPECT_TRUE(got.count(want)) << want << " for '" << c.line << "' in\n" << r.out;
  }
}

// make uninstall's removal by the install's list of files: picfilter's own
// directories go, shared ones and other packages' files stay, and the MIME
// database is rebuilt without the type, or removed with its last package.
TEST(DesktopInstallTest, UninstallTakesAwayWhatTheInstallPut) {
  for (bool otherMimePackage : {false, true}) {
    const InstalledTree tree;
    const fs::path prefix = tree.prefix();
    const fs::path mime = prefix / "share" / "mime";
    // What CMake's manifest holds: the installed files, not the database
    // update-mime-database made from them.
    std::string manifest;
    for (const std::string& f : FilesBelow(prefix))
      if (f.rfind("share/mime/", 0) != 0 || f.rfind("share/mime/packages/", 0) == 0)
        manifest += (prefix / f).string() + "\n";
    const fs::path list = tree.scratch() / "install_manifest.txt";
    WriteFile(list, manifest);
    WriteFile(prefix / "bin" / "other-tool", "#!/bin/sh\n");
    if (otherMimePackage)
      WriteFile(mime / "packages" / "other.xml",
                "<?xml version=\"1.0\"?>\n<mime-info "
                "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                "<mime-type type=\"text/x-other\"><glob pattern=\"*.other\"/></mime-type>\n"
                "</mime-info>\n");

    const RunResult r =
        test::Run(CMAKE_COMMAND, {"-DMANIFEST=" + list.string(), "-P", PICFILTER_UNINSTALL});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> left = FilesBelow(prefix);
    std::erase_if(left, [](const std::string& f) { return f.rfind("share/mime/", 0) == 0; });
    EXPECT_EQ(left, std::set<std::string>{"bin/other-tool"});
    for (const char* ours : {"include/picfilter", "share/picfilter", "lib/cmake/picfilter"})
      EXPECT_FALSE(fs::exists(prefix / ours)) << ours;
    EXPECT_FALSE(fs::exists(list));
    if (otherMimePackage) {
      EXPECT_TRUE(Contains(ReadFile(mime / "types"), "text/x-other"));
      EXPECT_FALSE(Contains(ReadFile(mime / "types"), kChartType));
    } else {
      EXPECT_FALSE(fs::exists(mime));
    }
  }
}

// What is installed and points a reader at a document names one that exists.
TEST(DesktopInstallTest, InstalledFilesNameDocumentsThatExist) {
  const InstalledTree tree;
  const std::regex document(R"(docs/[A-Za-z0-9_.-]+\.md)");
  int named = 0;
  for (const std::string& f : FilesBelow(tree.prefix())) {
    // The MIME database is made from the installed package, not installed.
    const bool database = f.rfind("share/mime/", 0) == 0 && f.rfind("share/mime/packages/", 0) != 0;
    if (f.rfind("share/", 0) != 0 || database) continue;
    const std::string text = ReadFile(fs::path(tree.prefix()) / f);
    for (std::sregex_iterator m(text.begin(), text.end(), document), end; m != end; ++m, ++named)
      EXPECT_TRUE(fs::exists(fs::path(PICVIEW_SOURCE_DIR) / m->str())) << m->str() << " in " << f;
  }
  EXPECT_GT(named, 0);
}

}  // namespace
}  // namespace picview::test
