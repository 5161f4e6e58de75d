// picview as a user meets it: each command's output on the test pictures,
// JSON that parses, exit codes, refused and failed inputs with their messages,
// no partial output, and a parallel batch that writes the same files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Every value with what it means.
    for (const char* part :
         {"saved data size:       12 (bytes VwGetData and VwSetData copy)\n",
          "formats:               1 (formats the module reads)\n",
          "format ids:            1509 (Lotus PIC)\n",
          "value 12:              0x12345678 (a fixed value of the interface)\n",
          " (when the module was built)\n", "unknown ids 0 and 14:        refused",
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
  EXPECT_EQ(csv.out, "file,format,puid,size,lines,polygons,texts,warning,warnings,file_hex\n" +
                         kDemo + ",Lotus PIC,x-fmt/82,930,20,15,23,,0,\n" + notes +
                         ",,,19,,,,,,\n");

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
                        {"d.out", {"--format", "svg"}, "<?xml"},
                        {"noext", {}, "\x89PNG"}};  // the default
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", kDemo, "-o", (dir / c.name).string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Picview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / c.name).compare(0, c.magic.size(), c.magic), 0) << c.name;
  }
  // Names with no extension that are not files get the default too.
  const RunResult devStdout = Picview({"render", kDemo, "-o", "/dev/stdout"});
  EXPECT_EQ(devStdout.status, 0) << devStdout.err;
  EXPECT_EQ(devStdout.out.rfind("\x89PNG", 0), 0u);
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string fromFifo;
  std::thread reader([&] { fromFifo = ReadFile(fifo); });
  const RunResult toFifo = Picview({"render", kDemo, "-o", fifo.string()});
  // Had nothing been written, the reader would wait for a writer forever.
  if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
  reader.join();
  EXPECT_EQ(toFifo.status, 0) << toFifo.err;
  EXPECT_EQ(fromFifo.rfind("\x89PNG", 0), 0u);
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
      // Sizes are whole numbers of bytes, K, M or G, up to a limit.
      {"--input-limit", "-1", "identify", kDemo},
      {"--input-limit", "1T", "identify", kDemo},
      {"--input-limit", "99999999999999999999", "identify", kDemo},
      {"--input-limit", "0", "identify", kDemo},
      {"--input-limit", "1.5K", "identify", kDemo},
      {"--input-limit", "1025M", "identify", kDemo},
      {"render", kDemo, "-o", out, "--memory-limit", "-1"},
      {"render", kDemo, "-o", out, "--memory-limit", "2P"},
      // A PNG page larger than the memory it may take.
      {"render", kDemo, "-o", out, "-w", "19000", "--memory-limit", "500M"},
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

// What a usage error says: the help of the command it is in, the format an
// extension names, a time limit too short to keep.
TEST(CliTest, UsageErrorsSayWhatIsWrongAndWhereHelpIs) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string gif = (dir / "x.gif").string();
  const Case cases[] = {
      {{"render", kDemo, "--no-such-option"},
       "picview: The following argument was not expected: --no-such-option (see picview render "
       "--help)\n"},
      {{"identify", "--stop-every", "2", kDemo},
       "picview: The following argument was not expected: --stop-every (see picview identify "
       "--help)\n"},
      {{"frobnicate"},
       "picview: The following argument was not expected: frobnicate (see "
       "picview --help)\n"},
      {{"render"}, "picview: no input given (see picview render --help)\n"},
      {{"text"}, "picview: no input given (see picview text --help)\n"},
      {{"render", kDemo, "-o", gif},
       "picview: GIF is not a format picview writes (" + gif +
           "); --format svg, png or pdf writes "
           "one\n"},
      {{"render", kDemo, "-o", (dir / "x.png").string(), "--timeout", "0.0001"},
       "picview: --timeout is counted in whole milliseconds: give 0.001 or more, or 0 for none\n"},
      {{"thumbnail", kDemo, (dir / "t.jpg").string()},
       "picview: a thumbnail is a PNG: JPG is not a format picview writes (" +
           (dir / "t.jpg").string() + ")\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Picview(c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.err, c.says);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// PNG and PDF bytes go to a terminal only when -o - asks for them; an SVG is
// text and goes anyway.
TEST(CliTest, BinaryOutputIsNotWrittenToATerminalUnlessAskedFor) {
  if (!HavePseudoTerminals()) GTEST_SKIP() << kNoTerminals;
  RunOptions tty;
  tty.stdoutOnTerminal = true;
  tty.input = ReadFile(kDemo);
  for (const char* format : {"png", "pdf"}) {
    const RunResult refused = Picview({"render", "-", "-f", format}, tty);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "picview: will not write " +
                               std::string(format == std::string("png") ? "PNG" : "PDF") +
                               " bytes to a terminal; -o - writes them anyway\n");
    EXPECT_EQ(refused.out, "");
    const RunResult asked = Picview({"render", "-", "-f", format, "-o", "-"}, tty);
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_FALSE(asked.out.empty());
  }
  const RunResult svg = Picview({"render", "-", "-f", "svg"}, tty);
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_TRUE(Contains(svg.out, "</svg>"));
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

// A chart with a string, a line and a polygon wholly off the page, and a
// line only partly off it.
std::vector<uint8_t> PartsOffThePage() {
  return Pic()
      .TextSize(60, 60)
      .Move(1, 1075)
      .Text(0x17, "YAXIS")  // 0: turned to read upwards, left of the page
      .Move(100, 100)
      .Line(3000, 100)  // 1
      .Move(3000, 200)
      .Line(3500, 200)  // 2: partly off, drawn clipped
      .Move(3300, 300)
      .Line(3400, 400)                                   // 3
      .Polygon({{100, 2400}, {900, 2400}, {500, 3000}})  // 4: above the page
      .End()
      .Bytes();
}

// What no format draws for lying wholly off the page is a warning, one line
// each, with -q too; the chart is converted all the same. identify tells the
// same, and text still lists the string.
TEST(CliTest, WhatLiesWhollyOffThePageIsWarnedOf) {
  ScratchDir dir;
  const std::string in = (dir / "off.pic").string();
  WriteFile(in, PartsOffThePage());
  const std::string warned =
      "picview: " + in + ": warning: string \"YAXIS\" (object 0) lies wholly outside the page\n" +
      "picview: " + in + ": warning: line (object 3) lies wholly outside the page\n" +
      "picview: " + in + ": warning: polygon (object 4) lies wholly outside the page\n";
  for (const char* format : {"svg", "png", "pdf"})
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(format) + (quiet ? " -q" : ""));
      std::vector<std::string> args = {"render", in, "-f", format, "-o", (dir / "out").string()};
      if (quiet) args.push_back("-q");
      const RunResult r = Picview(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, warned);
    }

  const RunResult json = Picview({"identify", "--json", in});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto warnings = nlohmann::json::parse(json.out)["warnings"];
  ASSERT_EQ(warnings.size(), 3u) << json.out;
  EXPECT_EQ(warnings[0], nlohmann::json::parse(
                             R"({"kind":"string","object":0,"text":"YAXIS","message":)"
                             R"("string \"YAXIS\" (object 0) lies wholly outside the page"})"));
  EXPECT_EQ(warnings[1]["kind"], "line");
  EXPECT_EQ(warnings[1]["object"], 3);
  EXPECT_FALSE(warnings[1].contains("text"));
  EXPECT_EQ(warnings[2]["kind"], "polygon");
  EXPECT_EQ(warnings[2]["object"], 4);
  EXPECT_EQ(Picview({"identify", "--csv", in}).out,
            "file,format,puid,size,lines,polygons,texts,warning,warnings,file_hex\n" + in +
                ",Lotus PIC,x-fmt/82,80,3,1,1,,3,\n");
  EXPECT_TRUE(Contains(Picview({"identify", in}).out, "; 3 objects lie wholly outside the page\n"));
  EXPECT_EQ(Picview({"text", in}).out, "YAXIS\n");
}

// A file of many objects off the page gives a hundred warnings and a count of
// the rest, in render and identify alike.
TEST(CliTest, ManyObjectsOffThePageAreCountedPastTheFirstHundred) {
  ScratchDir dir;
  const std::string in = (dir / "many.pic").string();
  Pic pic;
  for (int i = 0; i < 102; ++i) pic.Move(3300, 100).Line(3400, 200);
  WriteFile(in, pic.End().Bytes());
  const RunResult r = Picview({"render", in, "-o", (dir / "many.svg").string()});
  EXPECT_EQ(r.status, 0);
  const auto lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[99],
            "picview: " + in + ": warning: line (object 99) lies wholly outside the page");
  EXPECT_EQ(lines[100], "picview: " + in + ": warning: 2 more objects lie wholly outside the page");
  const auto j = nlohmann::json::parse(Picview({"identify", "--json", in}).out);
  EXPECT_EQ(j["warnings"].size(), 100u);
  EXPECT_EQ(j["more_warnings"], 2);
  EXPECT_TRUE(Contains(Picview({"identify", "--csv", in}).out, ",102,0,0,,102,\n"));
}

// The real charts have nothing off the page.
TEST(CliTest, RealChartsHaveNothingOffThePage) {
  for (const char* name :
       {"pcsig0588-demo.pic", "pcsig0571-payroll.pic", "pcsig1875-rfp_aset.pic"}) {
    SCOPED_TRACE(name);
    const std::string in = (kCorpus / name).string();
    const RunResult r = Picview({"render", in, "-f", "svg", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto j = nlohmann::json::parse(Picview({"identify", "--json", in}).out);
    EXPECT_EQ(j["warnings"], nlohmann::json::array());
  }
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
  if (!HavePseudoTerminals()) GTEST_SKIP() << kNoTerminals;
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

// An input that never comes (a FIFO no one writes) and one that stops
// midway (a FIFO whose writer sent the start of a chart and holds it open)
// are ended at the time limit and counted failed, leaving no part of their
// output; the batch ends, the other input converted. Both stall whatever
// the machine's or the renderer's speed; the limit is far above what the
// real chart takes on a loaded machine.
TEST(CliTest, AnInputPastTheTimeoutIsEndedAndTheBatchEnds) {
  ScratchDir dir;
  const fs::path fifo = dir / "never.pic";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path slow = dir / "slow.pic";
  ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
  // Opened for reading too, so the open does not wait for picview; never
  // closed before picview is done, so its input never ends.
  const int writer = ::open(slow.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const std::string start = ReadFile(kDemo).substr(0, 200);
  ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  const RunResult r = Picview({"render", kDemo, fifo.string(), slow.string(), "-d",
                               (dir / "out").string(), "--timeout", "2"});
  ::close(writer);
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

// Nothing a name holds reaches the terminal as it is: control characters
// (a newline that would forge a line, ESC, BEL, C1's CSI) and bytes that are
// not UTF-8 are escaped in every line meant to be read.
TEST(CliTest, NamesAreEscapedInEveryLineMeantToBeRead) {
  ScratchDir dir;
  const std::string raw = "a\nb\x1b[31m\a\xc2\x9b\xff";
  const std::string shown = "a\\nb\\x1B[31m\\x07\\xC2\\x9B\\xFF";
  fs::copy_file(kDemo, dir / (raw + ".pic"));
  WriteFile(dir / (raw + ".txt"), std::string("not a chart"));
  RunOptions here;
  here.cwd = dir.path();
  struct Case {
    std::vector<std::string> args;
    std::string out, err;  // expected to contain
    int status;
  };
  const Case cases[] = {
      {{"identify", raw + ".pic"}, shown + ".pic: Lotus PIC (x-fmt/82), 930 bytes", "", 0},
      {{"identify", raw + ".txt"}, shown + ".txt: not a Lotus PIC file, 11 bytes\n", "", 0},
      {{"text", raw + ".pic", kDemo}, "\n" + shown + ".pic:DOLLARS\n", "", 0},
      {{"render", raw + ".pic", "-d", "out", "-v"},
       "",
       "picview: " + shown + ".pic: wrote out/" + shown + ".png\n",
       0},
      {{"render", raw + ".txt", "-o", "x.png"}, "", "picview: " + shown + ".txt: not a Lotus", 1},
      {{"render", raw + ".pic", "-o", raw + ".gif"},
       "",
       "picview: GIF is not a format picview writes (" + shown + ".gif)",
       2},
      {{"render", raw + ".pic", "-o", "x.png", "--report", "no/such/" + raw},
       "",
       "no/such/" + shown,
       1},
      {{"--module", raw, "info"}, "", "picview: cannot load module " + shown, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = Picview(c.args, here);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.out, c.out)) << r.out;
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    for (const std::string& text : {r.out, r.err})
      for (size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE((u >= 0x20 && u != 0x7F && u != 0xFF) || u == '\n') << "byte " << i;
        EXPECT_FALSE(u == 0xC2 && i + 1 < text.size() &&
                     static_cast<unsigned char>(text[i + 1]) < 0xA0)
            << "C1 at " << i;
      }
  }
}

// SOURCE_DATE_EPOCH is the PDF's date when it is one: an integer of seconds
// from 1970 to the end of 9999. Anything else is an error, not a date.
TEST(CliTest, SourceDateEpochIsAPdfDateOrAnError) {
  ScratchDir dir;
  const std::string pdf = (dir / "x.pdf").string();
  struct Case {
    std::string epoch;
    std::string date;  // empty: refused
  };
  const Case cases[] = {
      {"0", "D:19700101000000Z"},
      {"253402300799", "D:99991231235959Z"},
      {"4102444800", "D:21000101000000Z"},
      {"253402300800", ""},
      {"-1", ""},
      {"abc", ""},
      {"12 ", ""},
      {"+5", ""},
      {"99999999999999999999", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    RunOptions env;
    env.env = {"SOURCE_DATE_EPOCH=" + c.epoch};
    fs::remove(pdf);
    const RunResult r = Picview({"render", kDemo, "-o", pdf}, env);
    if (c.date.empty()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "picview: SOURCE_DATE_EPOCH=" + c.epoch +
                           " is not a time a PDF can record: seconds since 1970 up to "
                           "253402300799 (the end of the year 9999)\n");
      EXPECT_FALSE(fs::exists(pdf));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Contains(ReadFile(pdf), "/CreationDate (" + c.date + ")"));
    }
  }
  // Only a PDF records it.
  RunOptions bad;
  bad.env = {"SOURCE_DATE_EPOCH=abc"};
  EXPECT_EQ(Picview({"render", kDemo, "-o", (dir / "x.svg").string()}, bad).status, 0);
}

// Each worker may hold the largest page at once: a batch of large PNGs runs
// fewer workers than asked when they would pass the memory limit (half the
// machine's unless given); SVG pages are small.
TEST(CliTest, WorkersAreFewerWhenTheirPagesWouldPassTheMemoryLimit) {
  ScratchDir dir;
  const std::vector<std::string> inputs = {kDemo, (kCorpus / "pcsig0571-payroll.pic").string(),
                                           (kCorpus / "pcsig1875-rfp_aset.pic").string()};
  std::vector<std::string> args = {"render", "-w", "2000", "-j", "3", "--memory-limit", "100M"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-d", (dir / "png").string()});
  const RunResult png = Picview(args);
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(Lines(png.err).at(0),
            "picview: 3 workers with a page of 2000 x 1444 pixels each would take about 130 MiB, "
            "more than the memory limit of 100 MiB (--memory-limit); using 2");
  EXPECT_EQ(FilesIn(dir / "png").size(), 3u);
  args.back() = (dir / "svg").string();
  args.insert(args.end(), {"-f", "svg"});
  const RunResult svg = Picview(args);
  EXPECT_EQ(svg.err, "picview: 3 converted, 0 refused, 0 failed\n");

  // By default: half the machine's memory. Inputs that are refused show the
  // plan without drawing a page.
  std::vector<std::string> many = {
      "render", "-w", "19000", "-j", "60", "-d", (dir / "big").string()};
  for (int i = 0; i < 60; ++i) {
    WriteFile(dir / (std::to_string(i) + ".pic"), std::string("not a chart"));
    many.push_back((dir / (std::to_string(i) + ".pic")).string());
  }
  const RunResult big = Picview(many);
  EXPECT_EQ(big.status, 1);
  const uint64_t half =
      uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGE_SIZE)) / 2;
  const uint64_t page = uint64_t(19000) * 13722 * 4;
  std::smatch m;
  const std::string first = Lines(big.err).at(0);
  if (60 * page > half) {
    ASSERT_TRUE(std::regex_match(first, m,
                                 std::regex("picview: 60 workers with a page of 19000 "
                                            "x 13722 pixels each would take about "
                                            "[0-9]+ MiB, more than the memory limit "
                                            "of [0-9]+ MiB, half the machine's "
                                            "\\(--memory-limit\\); using ([0-9]+)")))
        << first;
    const uint64_t using_ = std::stoull(m[1]);
    EXPECT_LE(using_ * page, half);
    EXPECT_GT((using_ + 1) * page, half - 32 * (uint64_t{1} << 20) * (using_ + 1));
  }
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
