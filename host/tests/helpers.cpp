/*
 * Runs programs as child processes and collects their output, turns picture files or bytes into
 * Picture objects and renderings, and takes PNG and SVG output apart for assertions. Describe
 * drives a Source through the module into a PictureBuilder, and RenderFile renders what Describe
 * returns. PNG bytes are walked chunk by chunk or decoded through cairo, while SVG goes through
 * expat, whose callbacks share one SvgState. Pictures that cannot be read or rendered throw
 * std::runtime_error; ill-formed SVG is reported in the returned summary instead.
 */
#include "host/tests/helpers.h"

#include <cairo.h>
#include <expat.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/drive/driver.h"
#include "host/drive/source.h"
#include "host/render/renderer.h"

extern char** environ;

namespace picview::test {

std::vector<fs::path> AllPictures() {
  return {kExamples / "bar-chart.pic",       kExamples / "pie-chart.pic",
          kExamples / "line-graph.pic",      kCorpus / "pcsig0588-demo.pic",
          kCorpus / "pcsig0571-payroll.pic", kCorpus / "pcsig1875-rfp_aset.pic"};
}

// Forks and execs the program, writes all of options.input, closes stdin, then reads both outputs
// until they end and only then reaps the child. Failures in the child before exec show up as exit
// status 126 or 127, not as exceptions.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  int in[2], out[2], err[2];
  // Both ends of a pseudo-terminal: the one read here, the one the program writes.
  const auto terminal = [](int& master, int& slave) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  };
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  if (options.stdoutOnTerminal)
    terminal(out[0], out[1]);
  else if (pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  int errRead = -1, errWrite = -1;
  if (options.stderrOnTerminal) {
    terminal(errRead, errWrite);
  } else {
    if (pipe(err) != 0) throw std::runtime_error("pipe failed");
    errRead = err[0];
    errWrite = err[1];
  }
  // Closed before the fork, so neither process holds the read end of the pipe and the child's
  // writes to stdout fail. The -1 makes the later close and poll loops skip it.
  if (options.stdoutClosed) {
    close(out[0]);
    out[0] = -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The file must already exist, as there is no O_CREAT. It replaces the pipe on descriptor 1,
    // so r.out stays empty; dup2 does not pass on O_CLOEXEC, so descriptor 1 survives the exec.
    if (!options.stdoutFile.empty()) {
      const int fd = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
    }
    dup2(errWrite, 2);
    // If the child kept its copy of in[1], it would never see the end of its own stdin.
    for (int fd : {in[0], in[1], out[0], out[1], errRead, errWrite})
      if (fd >= 0) close(fd);
    // Zero is a real limit; only a negative value means none.
    if (options.fileSizeLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                   static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // Groups and gid go before the uid, because after setuid the process may no longer change
    // them.
    if (options.unprivileged && getuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
          setuid(nobody->pw_uid) != 0)
        _exit(126);
    }
    // putenv keeps the pointer rather than a copy; the strings in options outlive the exec.
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so program must be a path. It returns only on failure.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or the reads below would never reach the
  // end of the output.
  close(in[0]);
  close(out[1]);
  close(errWrite);
  // Small inputs fit the pipe; the test pictures are a few kilobytes.
  size_t written = 0;
  while (written < options.input.size()) {
    const ssize_t n =
        ::write(in[1], options.input.data() + written, options.input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(in[1]);
  RunResult r;
  // Read both streams as they come so neither pipe fills up.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {errRead, POLLIN, 0}};
  // poll ignores negative descriptors, so a closed stdout leaves just one stream to wait for.
  int open = out[0] >= 0 ? 2 : 1;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a hang-up can come without POLLIN while data or the end
      // of file is still to be fetched.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit code of 3 gives 3; death by SIGKILL gives -9.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return r;
}

// Tries the calls that Run's terminal setup depends on, but returns false where that would throw.
bool HavePseudoTerminals() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  const bool usable = grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr;
  ::close(master);
  return usable;
}

RunResult Picview(const std::vector<std::string>& args, const RunOptions& options) {
  return Run(PICVIEW_BIN, args, options);
}

fs::path CopyOfPicview(const fs::path& dir) {
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "lib");
  // Sets mode 0755 whatever the umask, so that another user, as in an unprivileged Run, can enter
  // these directories. Parents of dir are left as they are.
  for (const fs::path& d : {dir, dir / "bin", dir / "lib"})
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(PICVIEW_BIN, dir / "bin" / "picview", fs::copy_options::overwrite_existing);
  fs::copy_file(PICFILTER_MODULE_FILE, dir / "lib" / ModuleFileName(),
                fs::copy_options::overwrite_existing);
  return dir / "bin" / "picview";
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::shared_ptr<const Module> TestModule(bool viaTable) {
  auto m = Module::Load(PICFILTER_MODULE_FILE, viaTable);
  if (!m) throw std::runtime_error(m.error());
  return *m;
}

Picture Describe(const fs::path& file) {
  auto source = Source::Open(file.string());
  if (!source) throw std::runtime_error(file.string() + ": " + source.error());
  PictureBuilder builder;
  auto driven = Drive(*TestModule(), **source, builder);
  if (!driven) throw std::runtime_error(file.string() + ": " + driven.error());
  return builder.picture();
}

Picture Describe(const std::vector<uint8_t>& bytes) {
  auto source = Source::FromBytes("test", bytes);
  PictureBuilder builder;
  auto driven = Drive(*TestModule(), *source, builder);
  if (!driven) throw std::runtime_error(driven.error());
  return builder.picture();
}

Rendered RenderFile(const fs::path& file, const RenderOptions& options) {
  auto rendered = Render(Describe(file), options);
  if (!rendered) throw std::runtime_error(file.string() + ": " + rendered.error());
  return *rendered;
}

namespace {

struct PngReader {
  const std::string& bytes;
  size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A request past the end fails as a whole, so a truncated PNG becomes an error status on cairo's
  // surface.
  if (r->at + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PngChunks(const std::string& png) {
  std::vector<std::pair<std::string, std::string>> chunks;
  // Starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4 of
  // CRC, so a 13-byte IHDR at 8 puts the next chunk at 33. Bytes that do not make a whole chunk
  // end the list as "cut".
  for (size_t at = 8; at < png.size();) {
    if (png.size() - at < 12) {
      chunks.emplace_back("cut", "");
      break;
    }
    // Going through uint8_t stops bytes from 0x80 up being sign-extended.
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
    const uint32_t length = u(at) << 24 | u(at + 1) << 16 | u(at + 2) << 8 | u(at + 3);
    if (png.size() - at - 12 < length) {
      chunks.emplace_back("cut", "");
      break;
    }
    chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
    at += 12 + length;
  }
  return chunks;
}

std::string PngWithoutXmp(const std::string& png) {
  std::string out = png.substr(0, 8);
  size_t at = 8;
  for (const auto& [type, data] : PngChunks(png)) {
    // A "cut" entry carries no data, so its size is whatever remains, and the broken tail is
    // copied unchanged.
    const size_t size = type == "cut" ? png.size() - at : 12 + data.size();
    if (type != "iTXt" || !data.starts_with(std::string("XML:com.adobe.xmp") + '\0'))
      out += png.substr(at, size);
    at += size;
  }
  return out;
}

Image DecodePng(const std::string& bytes) {
  PngReader reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&ReadPng, &reader);
  Image image;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    // The loaded surface may have another pixel format; painting it with SOURCE onto ARGB32 copies
    // colour and alpha into one known layout.
    cairo_surface_t* argb = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    image.width = cairo_image_surface_get_width(argb);
    image.height = cairo_image_surface_get_height(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    image.argb.resize(static_cast<size_t>(image.width) * image.height);
    // Copied row by row because cairo's stride may be larger than width * 4.
    for (int y = 0; y < image.height; ++y)
      std::memcpy(&image.argb[static_cast<size_t>(y) * image.width], data + y * stride,
                  static_cast<size_t>(image.width) * 4);
    cairo_surface_destroy(argb);
  }
  cairo_surface_destroy(s);
  return image;
}

namespace {

struct SvgState {
  SvgSummary summary;
  int depth = 0;
  int defsDepth = -1;  // depth of the open <defs>, -1 when outside
  // One entry for each open <g>: whether a <use> has been counted in it yet.
  std::vector<bool> groupHasUse;
  std::vector<int> open;  // indices in `elements` of the open elements, -1 inside <defs>
};

// The parser joins namespace and local name with a space; names without a namespace come back
// whole.
std::string Local(const char* name) {
  const char* sep = std::strrchr(name, ' ');
  return sep ? sep + 1 : name;
}

void XMLCALL Start(void* data, const char* name, const char** attrs) {
  auto* s = static_cast<SvgState*>(data);
  const std::string tag = Local(name);
  if (s->depth == 0 && tag == "svg") {
    for (int i = 0; attrs[i]; i += 2) {
      const std::string a = attrs[i];
      if (a == "width") s->summary.width = attrs[i + 1];
      if (a == "height") s->summary.height = attrs[i + 1];
      if (a == "viewBox") s->summary.viewBox = attrs[i + 1];
    }
  }
  ++s->depth;
  const bool inDefs = s->defsDepth >= 0;
  // Holds the depth after the increment, which is why End compares before it decrements. A nested
  // <defs> leaves it alone.
  if (tag == "defs" && !inDefs) s->defsDepth = s->depth;
  if (!inDefs && tag == "path") ++s->summary.drawnPaths;
  if (inDefs || tag == "defs") {
    // Pushed even for skipped elements, so that End can pop once for each element.
    s->open.push_back(-1);
  } else {
    SvgElement e{tag, {}, ""};
    for (int i = 0; attrs[i]; i += 2) e.attributes[Local(attrs[i])] = attrs[i + 1];
    s->open.push_back(static_cast<int>(s->summary.elements.size()));
    s->summary.elements.push_back(std::move(e));
  }
  if (tag == "g") s->groupHasUse.push_back(false);
  // Only the first <use> directly under the innermost open group counts: a group of five glyphs is
  // one text run, and a <use> outside any group is none.
  if (!inDefs && tag == "use" && !s->groupHasUse.empty() && !s->groupHasUse.back()) {
    s->groupHasUse.back() = true;
    ++s->summary.textRuns;
  }
}

void XMLCALL End(void* data, const char* name) {
  auto* s = static_cast<SvgState*>(data);
  const std::string tag = Local(name);
  if (tag == "g" && !s->groupHasUse.empty()) s->groupHasUse.pop_back();
  if (tag == "defs" && s->defsDepth == s->depth) s->defsDepth = -1;
  --s->depth;
  s->open.pop_back();
}

// expat may deliver one text in several pieces, hence the append. Text goes to the innermost open
// element only.
void XMLCALL Characters(void* data, const char* text, int length) {
  auto* s = static_cast<SvgState*>(data);
  if (!s->open.empty() && s->open.back() >= 0)
    s->summary.elements[static_cast<size_t>(s->open.back())].text.append(
        text, static_cast<size_t>(length));
}

}  // namespace

SvgSummary SummariseSvg(const std::string& bytes) {
  SvgState state;
  XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, &Start, &End);
  XML_SetCharacterDataHandler(parser, &Characters);
  const bool ok =
      XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  // After an error the summary still holds what was gathered before it.
  state.summary.wellFormed = ok;
  if (!ok) state.summary.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return state.summary;
}

std::vector<SvgElement> SvgSummary::Named(const std::string& name) const {
  std::vector<SvgElement> found;
  for (const SvgElement& e : elements)
    if (e.name == name) found.push_back(e);
  return found;
}

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

}  // namespace picview::test
