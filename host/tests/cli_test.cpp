// picview as a user meets it: each command's output on the test pictures,
// JSON that parses, exit codes, refused and failed inputs with their messages,
// no partial output, and a parallel batch that writes the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "host/tests/helpers.h"
#include "tests/support/pic_builder.h"

namespace picview::test {
namespace {

TEST(CliTest, HelpListsTheCommandsWithExamples) {
  const RunResult top = Picview({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* word : {"render", "trace", "identify", "info", "--version", "--module",
                           "--via-table", "Examples:", "Exit status"})
    EXPECT_TRUE(Contains(top.out, word)) << word;
  const RunResult render = Picview({"render", "--help"});
  EXPECT_EQ(render.status, 0);
  for (const char* word : {"--output", "--dir", "--format", "--width", "--height", "--dpi",
                           "--background", "--encoding", "--jobs", "-r", "Examples:"})
    EXPECT_TRUE(Contains(render.out, word)) << word;
}

TEST(CliTest, VersionIsOneStableLine) {
  const RunResult r = Picview({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("picview [0-9]+\\.[0-9]+\\.[0-9]+ \\(module built [A-Z][a-z]{2} [ 0-9][0-9] "
                 "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n")))
      << r.out;
  EXPECT_EQ(Picview({"--version"}).out, r.out);
}

TEST(CliTest, InfoShowsEveryAnswerAndChecksTheTable) {
  for (bool viaTable : {false, true}) {
    std::vector<std::string> args = {"info"};
    if (viaTable) args.push_back("--via-table");
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* part :
         {"saved data size:       12", "formats:               1", "format ids:            1509",
          "value 12:              0x12345678", "unknown ids 0 and 14:        refused",
          "routine table:               ok"})
      EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
    EXPECT_EQ(Lines(r.out).size(), 16u);
  }
}

TEST(CliTest, TheModuleIsFoundByOptionEnvironmentOrBesideTheProgram) {
  EXPECT_EQ(Picview({"info"}).status, 0);  // beside: ../lib/libpicfilter.so
  RunOptions env;
  env.env = {"PICFILTER_MODULE=/nonexistent/env.so"};
  const RunResult fromEnv = Picview({"info"}, env);
  EXPECT_EQ(fromEnv.status, 1);
  EXPECT_TRUE(Contains(fromEnv.err, "picview: cannot load module /nonexistent/env.so"))
      << fromEnv.err;
  const RunResult option = Picview({"info", "--module", PICFILTER_MODULE_FILE}, env);
  EXPECT_EQ(option.status, 0) << option.err;
  EXPECT_EQ(Picview({"--module", "/nonexistent/x.so", "render", kDemo, "-o", "/tmp/x.png"}).status,
            1);
}

TEST(CliTest, IdentifyTellsFormatSizeAndObjects) {
  ScratchDir dir;
  WriteFile(dir / "notes.txt", std::string("not a chart at all\n"));
  WriteFile(dir / "empty.pic", std::string());
  const std::string notes = (dir / "notes.txt").string(), empty = (dir / "empty.pic").string();

  const RunResult text = Picview({"identify", kDemo, notes});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, kDemo +
                          ": Lotus PIC (x-fmt/82), 930 bytes, 20 lines, 15 polygons, 23 texts\n" +
                          notes + ": not a Lotus PIC file, 19 bytes\n");

  const RunResult json = Picview({"identify", "--json", kDemo, notes, empty});
  EXPECT_EQ(json.status, 0);
  const auto lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 3u);
  const auto pic = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(pic["format"], "Lotus PIC");
  EXPECT_EQ(pic["puid"], "x-fmt/82");
  EXPECT_EQ(pic["size"], 930);
  EXPECT_EQ(pic["objects"]["polygons"], 15);
  EXPECT_TRUE(nlohmann::json::parse(lines[1])["puid"].is_null());
  EXPECT_EQ(nlohmann::json::parse(lines[2])["reason"], "empty file");

  const RunResult csv = Picview({"identify", "--csv", kDemo, notes});
  EXPECT_EQ(csv.out, "file,format,puid,size,lines,polygons,texts,warning,file_hex\n" + kDemo +
                         ",Lotus PIC,x-fmt/82,930,20,15,23,,\n" + notes + ",,,19,,,,,\n");

  const RunResult missing = Picview({"identify", kDemo, (dir / "gone.pic").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "picview: " + (dir / "gone.pic").string() +
                             ": cannot open: No such file or directory\n");
  EXPECT_EQ(Picview({"identify", "--json", "--csv", kDemo}).status, 2);
}

TEST(CliTest, TraceListsEveryCallInOrder) {
  const RunResult text = Picview({"trace", kDemo});
  EXPECT_EQ(text.status, 0) << text.err;
  const auto lines = Lines(text.out);
  ASSERT_GT(lines.size(), 100u);
  EXPECT_EQ(lines[0], "VwStreamSection");
  EXPECT_EQ(lines[1], "  SoSectionKind SectionKindDrawing");
  EXPECT_EQ(lines[3], "VwStreamRead #1");
  EXPECT_EQ(lines[4], "  SoAttribute AttrReadStart value=1");
  EXPECT_EQ(lines[10], "  SoObject ObjLine from=660,2080 to=2990,2080");
  EXPECT_EQ(lines.back(), "  SoBreak BreakEnd");
  EXPECT_TRUE(Contains(text.out,
                       "  SoTextObject ObjText x=0 y=1190 alignment=6 aligned=centre,top "
                       "length=7 text=\"DOLLARS\"\n"));
  // Points sit indented inside their polygon.
  EXPECT_TRUE(Contains(
      text.out, "  SoObject ObjPolygonBegin kind=2 count=4\n    SoObject ObjPoints points="));

  const RunResult json = Picview({"trace", "--json", "--stop-every", "5", kDemo});
  EXPECT_EQ(json.status, 0);
  int stops = 0, reads = 0, texts = 0;
  for (const std::string& line : Lines(json.out)) {
    const auto j = nlohmann::json::parse(line);  // throws if any line is not JSON
    if (j.contains("entry") && j["entry"] == "VwStreamRead") ++reads;
    if (j.value("answer", 0) == 1) ++stops;
    if (j.value("id", "") == "ObjText") {
      ++texts;
      EXPECT_TRUE(j.contains("text") && j.contains("hex"));
    }
  }
  EXPECT_EQ(stops, 58 / 5);  // 20 lines, 15 polygons, 23 texts
  EXPECT_EQ(reads, stops + 1);
  EXPECT_EQ(texts, 23);
}

TEST(CliTest, RenderWritesTheFormatOfTheExtension) {
  ScratchDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string magic;
  };
  const Case cases[] = {{"a.svg", {}, "<?xml"},
                        {"b.PNG", {}, "\x89PNG"},
                        {"c.pdf", {}, "%PDF-"},
                        {"d.out", {"--format", "svg"}, "<?xml"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kDemo, "-o", (dir / c.name).string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / c.name).compare(0, c.magic.size(), c.magic), 0) << c.name;
  }
  // Beside the input by default, with the format's extension.
  fs::copy_file(kDemo, dir / "chart.pic");
  EXPECT_EQ(Picview({"render", (dir / "chart.pic").string()}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "chart.png"));
  // Standard input to standard output.
  RunOptions in;
  in.input = ReadFile(kDemo);
  const RunResult piped = Picview({"render", "-", "-o", "-", "--format", "svg"}, in);
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The same picture; the description names the input as given, and the
  // metadata has no name for standard input.
  std::string fromFile = ReadFile(dir / "a.svg");
  const std::string name = fs::path(kDemo).filename().string();
  ASSERT_NE(fromFile.find(name), std::string::npos);
  fromFile.replace(fromFile.find(name), name.size(), "(stdin)");
  const std::string source = "  <dc:source>" + name + "</dc:source>\n";
  ASSERT_NE(fromFile.find(source), std::string::npos);
  fromFile.erase(fromFile.find(source), source.size());
  EXPECT_EQ(piped.out, fromFile);
}

TEST(CliTest, UsageErrorsExitWithTwo) {
  ScratchDir dir;
  const std::string out = (dir / "x.png").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"render"},
      {"render", kDemo, "--no-such-option"},
      {"render", kDemo, (kCorpus / "pcsig0571-payroll.pic").string(), "-o", out},
      {"render", kDemo, "-o", out, "-d", dir.path().string()},
      {"render", kDemo, "--format", "bmp", "-o", out},
      {"render", kDemo, "-o", (dir / "x.bmp").string()},
      {"render", kDemo, "-o", out, "--width", "0"},
      {"render", kDemo, "-o", out, "--width", "40000"},
      // Sizes every input would fail on, a batch's too.
      {"render", kDemo, "-o", out, "--dpi", "nan"},
      {"render", kDemo, "-o", out, "--timeout", "nan"},
      {"render", kDemo, "-o", out, "--timeout", "-1"},
      {"render", kDemo, "-o", out, "--dpi", "inf"},
      {"render", kDemo, "-o", out, "--dpi", "9600"},
      {"render", kDemo, "-o", out, "--height", "32767"},
      {"render", kDemo, "-o", out, "--width", "32767"},  // a PNG of 775 million pixels
      {"render", kDemo, (kCorpus / "pcsig0571-payroll.pic").string(), "-d", dir.path().string(),
       "--dpi", "nan"},
      {"render", kDemo, "-o", out, "--background", "beige"},
      {"render", kDemo, "-o", out, "--encoding", "NO-SUCH-CODE"},
      {"trace", kDemo, "--stop-every", "0"},
      {"frobnicate"},
  };
  for (const auto& args : cases) {
    const RunResult r = Picview(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << r.err;
    EXPECT_EQ(r.err.rfind("picview: ", 0), 0u) << shown << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << shown << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(CliTest, BadInputsAreNamedWithTheirReasonAndWriteNothing) {
  ScratchDir dir;
  WriteFile(dir / "notes.pic", std::string("this is not a picture file\n"));
  WriteFile(dir / "empty.pic", std::string());
  fs::create_directory(dir / "folder");
  struct Case {
    std::string input;
    std::string reason;
  };
  const Case cases[] = {
      {"notes.pic", "not a Lotus PIC file (--force reads it anyway)"},
      {"empty.pic", "empty file"},
      {"missing.pic", "cannot open: No such file or directory"},
      {"folder", "is a directory (use -r to read the files in it)"},
  };
  for (const Case& c : cases) {
    const std::string in = (dir / c.input).string();
    const RunResult r = Picview({"render", in, "-o", (dir / "out.png").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picview: " + in + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
  // An output already there is left as it was.
  WriteFile(dir / "kept.png", std::string("earlier"));
  EXPECT_EQ(
      Picview({"render", (dir / "notes.pic").string(), "-o", (dir / "kept.png").string()}).status,
      1);
  EXPECT_EQ(ReadFile(dir / "kept.png"), "earlier");
  // --force reads it anyway: no opcode, an empty picture with a warning.
  const RunResult forced = Picview(
      {"render", "--force", (dir / "notes.pic").string(), "-o", (dir / "forced.svg").string()});
  EXPECT_EQ(forced.status, 0);
  EXPECT_TRUE(Contains(forced.err, "warning: picture stops early at byte 0x74 at offset 17"))
      << forced.err;
  EXPECT_TRUE(fs::exists(dir / "forced.svg"));
}

TEST(CliTest, AFailedWriteLeavesNoPartialFile) {
  ScratchDir dir;
  WriteFile(dir / "kept.png", std::string("earlier"));
  RunOptions limited;
  limited.fileSizeLimit = 1000;  // far less than the PNG
  for (const char* name : {"new.png", "kept.png"}) {
    const std::string out = (dir / name).string();
    const RunResult r = Picview({"render", kDemo, "-o", out, "-w", "800"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picview: " + kDemo + ": cannot write " + out + ": File too large\n");
  }
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"kept.png"});  // no temporary left
  EXPECT_EQ(ReadFile(dir / "kept.png"), "earlier");
}

TEST(CliTest, AnInputIsNeverOverwritten) {
  ScratchDir dir;
  fs::copy_file(kDemo, dir / "chart.png");  // a chart with a misleading name
  const std::string in = (dir / "chart.png").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", in}, {"render", in, "-o", in}}) {
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picview: " + in + ": will not write " + in + ": it is an input\n");
  }
  EXPECT_EQ(ReadFile(dir / "chart.png"), ReadFile(kDemo));
}

TEST(CliTest, AnEarlyStopIsRenderedWithAWarning) {
  ScratchDir dir;
  WriteFile(dir / "stops.pic", Pic().Line(100, 100).Byte(0x31).Line(200, 200).End().Bytes());
  const RunResult r =
      Picview({"render", (dir / "stops.pic").string(), "-o", (dir / "s.svg").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "picview: " + (dir / "stops.pic").string() +
                       ": warning: picture stops early at byte 0x31 at offset 22, which is not an "
                       "opcode; rendered up to there\n");
  EXPECT_EQ(SummariseSvg(ReadFile(dir / "s.svg")).drawnPaths, 1);
}

TEST(CliTest, BatchesGoToADirectoryTheSameWithOneJobOrFour) {
  ScratchDir dir;
  fs::create_directories(dir / "in" / "real");
  for (const fs::path& p : AllPictures())
    fs::copy_file(p, dir / "in" / (p.parent_path() == kCorpus ? "real" : "") / p.filename());
  WriteFile(dir / "in" / "readme.txt", std::string("skipped: not *.pic"));
  for (const char* format : {"svg", "png"}) {
    const RunResult one = Picview({"render", "-r", (dir / "in").string(), "-d",
                                   (dir / "one").string(), "-f", format, "-j", "1"});
    const RunResult four = Picview({"render", "-r", (dir / "in").string(), "-d",
                                    (dir / "four").string(), "-f", format, "-j", "4"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.err, "picview: 6 converted, 0 refused, 0 failed\n");
    EXPECT_TRUE(FilesIn(dir / "four").count(std::string("real/pcsig0588-demo.") + format));
    const std::set<std::string> files = FilesIn(dir / "one");
    EXPECT_EQ(FilesIn(dir / "four"), files);
    for (const std::string& f : files)
      EXPECT_TRUE(ReadFile(dir / "one" / f) == ReadFile(dir / "four" / f)) << f << " differs";
  }
  EXPECT_EQ(FilesIn(dir / "one").size(), 12u);
}

TEST(CliTest, ABatchGoesOnPastBadFilesAndCountsThem) {
  ScratchDir dir;
  WriteFile(dir / "notes.pic", std::string("not a chart at all\n"));
  const std::string bad = (dir / "notes.pic").string(), gone = (dir / "gone.pic").string();
  const RunResult r =
      Picview({"render", kDemo, bad, gone, "-d", (dir / "out").string(), "-j", "2"});
  EXPECT_EQ(r.status, 1);
  const auto lines = Lines(r.err);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Contains(r.err, "picview: " + bad + ": not a Lotus PIC file"));
  EXPECT_TRUE(Contains(r.err, "picview: " + gone + ": cannot open"));
  EXPECT_EQ(lines.back(), "picview: 1 converted, 1 refused, 1 failed");
  EXPECT_EQ(FilesIn(dir / "out"), std::set<std::string>{"pcsig0588-demo.png"});
  EXPECT_FALSE(Contains(r.err, "\r"));  // no progress bar off a terminal
  // Two inputs with one output name: the second is not written over the first.
  ScratchDir other;
  fs::create_directory(other / "a");
  fs::copy_file(kDemo, other / "a" / "pcsig0588-demo.pic");
  const RunResult clash = Picview({"render", kDemo, (other / "a" / "pcsig0588-demo.pic").string(),
                                   "-d", (other / "out").string()});
  EXPECT_EQ(clash.status, 1);
  EXPECT_TRUE(Contains(clash.err, "is already the output of " + kDemo)) << clash.err;
}

// A link under the directory read is named for where it was found: its output
// goes below -d, never beside the file it points to.
TEST(CliTest, ALinkedInputsOutputStaysInTheOutputDirectory) {
  ScratchDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "in" / "sub");
  fs::copy_file(kDemo, dir / "elsewhere" / "target.pic");
  fs::create_symlink(dir / "elsewhere" / "target.pic", dir / "in" / "sub" / "link.pic");
  const RunResult r = Picview(
      {"render", "-r", (dir / "in").string() + "/", "-d", (dir / "out").string(), "-f", "svg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesIn(dir / "out"), std::set<std::string>{"sub/link.svg"});
  EXPECT_EQ(FilesIn(dir / "elsewhere"), std::set<std::string>{"target.pic"});
}

// Rendered by worker processes: one of them reads standard input, and what
// each one says comes out as one line per input.
TEST(CliTest, ABatchOnSeveralJobsReadsStandardInputAndNamesWhatItWrote) {
  ScratchDir dir;
  RunOptions in;
  in.input = ReadFile(kCorpus / "pcsig0571-payroll.pic");
  const fs::path out = dir / "out";
  const RunResult r = Picview({"render", "-", kDemo, "-d", out.string(), "-j", "2", "-v"}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_TRUE(Contains(r.err, "picview: (stdin): wrote " + (out / "stdin.png").string() + "\n"));
  EXPECT_TRUE(Contains(
      r.err, "picview: " + kDemo + ": wrote " + (out / "pcsig0588-demo.png").string() + "\n"));
  EXPECT_EQ(lines.back(), "picview: 2 converted, 0 refused, 0 failed");
  // As a single file read from standard input: no name recorded either.
  const fs::path alone = dir / "alone.png";
  ASSERT_EQ(Picview({"render", "-", "-o", alone.string()}, in).status, 0);
  EXPECT_TRUE(ReadFile(out / "stdin.png") == ReadFile(alone));
}

TEST(CliTest, AProgressBarShowsOnATerminalOnly) {
  ScratchDir dir;
  RunOptions tty;
  tty.stderrOnTerminal = true;
  const RunResult r = Picview(
      {"render", kDemo, (kCorpus / "pcsig0571-payroll.pic").string(), "-d", dir.path().string()},
      tty);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.err, "[###############...............] 1/2")) << r.err;
  EXPECT_TRUE(Contains(r.err, "picview: 2 converted, 0 refused, 0 failed"));
}

// Every option picview --help shows is described in the man page.
// Standard input is held in memory, so it is read up to a limit: the 930
// bytes of the demo chart fit in 1K and not in 900 bytes, for every command.
TEST(CliTest, StandardInputIsReadUpToTheInputLimit) {
  RunOptions chart;
  chart.input = ReadFile(kDemo);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"identify", "-"}, {"trace", "-"}, {"render", "-", "-o", "-"}}) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {"--input-limit", "900"};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult refused = Picview(args, chart);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "picview: (stdin): more than 900 bytes, the most read from a pipe or device "
              "(--input-limit raises it)\n");
    args[1] = "1K";
    const RunResult read = Picview(args, chart);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_FALSE(read.out.empty());
  }
}

// An input that never comes (a FIFO no one writes) and one that takes long
// to draw are ended at the time limit and counted failed, the second leaving
// no part of its output; the batch ends, the other input converted. The
// limit is far above what the real chart takes on a loaded machine, far
// below what the long one takes on a fast one (half a million lines).
TEST(CliTest, AnInputPastTheTimeoutIsEndedAndTheBatchEnds) {
  ScratchDir dir;
  const fs::path fifo = dir / "never.pic";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Pic many;
  for (int i = 0; i < 500000; ++i) many.Move(i % 3200, 100).Line(3199 - i % 3200, 2200);
  const fs::path slow = dir / "slow.pic";
  WriteFile(slow, many.End().Bytes());
  const RunResult r = Picview({"render", kDemo, fifo.string(), slow.string(), "-d",
                               (dir / "out").string(), "--timeout", "2"});
  EXPECT_EQ(r.status, 1);
  for (const fs::path& ended : {fifo, slow})
    EXPECT_TRUE(Contains(r.err, "picview: " + ended.string() +
                                    ": rendering stopped: took longer than 2 s (--timeout); its "
                                    "worker was ended\n"))
        << r.err;
  EXPECT_TRUE(Contains(r.err, "picview: 1 converted, 0 refused, 2 failed\n")) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 3u) << r.err;
  EXPECT_EQ(FilesIn(dir / "out"), std::set<std::string>{"pcsig0588-demo.png"});
  // One file has no limit unless given one.
  EXPECT_EQ(
      Picview({"render", fifo.string(), "-o", (dir / "x.png").string(), "--timeout", "0.2"}).status,
      1);
}

// -j far beyond the machine is cut to four workers a core, with a warning.
TEST(CliTest, TooManyJobsAreReducedWithAWarning) {
  ScratchDir dir;
  const RunResult r = Picview({"render", kDemo, "-d", dir.path().string(), "-j", "1024"});
  EXPECT_EQ(r.status, 0);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(r.err,
            "picview: -j 1024 is more than 4 per core; using " + std::to_string(4 * cores) + "\n");
}

TEST(CliTest, TheManPageDescribesEveryOption) {
  const std::string man = ReadFile(PICVIEW_MAN_PAGE);
  ASSERT_FALSE(man.empty());
  std::set<std::string> options;
  // Every command the top-level help lists.
  std::vector<std::string> commands = {""};
  const std::string top = Picview({"--help"}).out;
  const std::string listing = top.substr(std::min(top.find("Subcommands:"), top.size()));
  const std::regex listed("\n  ([a-z]+)  ");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), listed);
       it != std::sregex_iterator(); ++it)
    commands.push_back((*it)[1]);
  EXPECT_GE(commands.size(), 7u);
  for (const std::string& command : commands) {
    std::vector<std::string> args;
    if (!command.empty()) args.push_back(command);
    args.push_back("--help");
    const std::string help = Picview(args).out;
    const std::regex option("(^|[ ,])(--?[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it)
      options.insert((*it)[2]);
    if (!command.empty()) {
      EXPECT_TRUE(Contains(man, ".SS " + command)) << command;
    }
  }
  EXPECT_GT(options.size(), 20u);
  for (std::string o : options) {
    std::string roff;
    for (char c : o) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(Contains(man, roff)) << o << " is not in the man page";
  }
}

}  // namespace
}  // namespace picview::test
