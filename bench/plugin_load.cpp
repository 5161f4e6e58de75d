// The image loaders against libpicview's own PNG: time per read of a chart
// at 512 px in one process, and the loader's memory over many loads.
//   picview_plugin_bench [CHART] [RUNS] [LOADS]
// RUNS reads per way (default 200; the median is shown); LOADS loads through
// gdk-pixbuf and through Qt for the memory figures (default 1000).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <picview/picview.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resident memory of this process in KiB.
long ResidentKiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double MedianMs(int runs, const std::function<bool()>& once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) {
      std::fprintf(stderr, "plugin_load: a read failed\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

bool PicviewPng(const std::string& chart, picview_context* reused) {
  picview_context* c = reused != nullptr ? reused : picview_context_new();
  picview_settings s;
  picview_settings_init(&s);
  s.format = PICVIEW_FORMAT_PNG;
  void* out = nullptr;
  size_t size = 0;
  const bool ok =
      picview_render_to_memory(c, chart.data(), chart.size(), &s, &out, &size) == PICVIEW_OK;
  picview_free(out);
  if (reused == nullptr) picview_context_free(c);
  return ok;
}

bool PixbufFromFile(const char* path) {
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path, nullptr);
  if (p != nullptr) g_object_unref(p);
  return p != nullptr;
}

bool QtRead(const char* path) {
  QImageReader reader(QString::fromLocal8Bit(path));
  return !reader.read().isNull();
}

void Memory(const char* what, int loads, const std::function<bool()>& once) {
  std::printf("%s, resident KiB after n loads:", what);
  for (int i = 1; i <= loads; ++i) {
    once();
    if (i == 1 || i == 10 || i == 100 || i % 250 == 0 || i == loads) {
      std::printf(" %d: %ld", i, ResidentKiB());
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("GDK_PIXBUF_MODULE_FILE", PICVIEW_LOADERS_CACHE, 1);
  setenv("XDG_DATA_DIRS", PICVIEW_TEST_SHARE ":/usr/share", 1);
  setenv("QT_PLUGIN_PATH", PICVIEW_QT_PLUGIN_PATH, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const char* chart_path = argc > 1 ? argv[1] : PICVIEW_DEMO;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  const int loads = argc > 3 ? std::atoi(argv[3]) : 1000;
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  const std::string chart = ReadFile(chart_path);

  picview_context* reused = picview_context_new();
  // One of each first: the module, fonts and plugins loaded once.
  PicviewPng(chart, reused);
  PixbufFromFile(chart_path);
  QtRead(chart_path);

  std::printf("%s, 512 x 370, median of %d, ms:\n", chart_path, runs);
  const double png = MedianMs(runs, [&] { return PicviewPng(chart, reused); });
  const double png_fresh = MedianMs(runs, [&] { return PicviewPng(chart, nullptr); });
  const double pixbuf = MedianMs(runs, [&] { return PixbufFromFile(chart_path); });
  const double qt = MedianMs(runs, [&] { return QtRead(chart_path); });
  std::printf("  libpicview PNG, one context      %7.3f\n", png);
  std::printf("  libpicview PNG, a context a call %7.3f\n", png_fresh);
  std::printf("  gdk_pixbuf_new_from_file         %7.3f  (%.2f x)\n", pixbuf, pixbuf / png);
  std::printf("  QImageReader::read               %7.3f  (%.2f x)\n", qt, qt / png);
  picview_context_free(reused);

  Memory("gdk-pixbuf", loads, [&] { return PixbufFromFile(chart_path); });
  Memory("Qt", loads, [&] { return QtRead(chart_path); });
  return 0;
}
