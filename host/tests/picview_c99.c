/* A C99 program on libpicview, built with pkg-config's flags by the install
 * check: writes the SVG of the chart it is given, read a few objects a step
 * as a program with a loop of its own reads it, then what identify says,
 * once the rendering's own counts agree with it, and that a trace form it
 * does not know is refused (an enum value only a C caller can pass). */
#include <picview/picview.h>
#include <stdio.h>
#include <stdlib.h>

static int put(void* closure, const void* bytes, size_t size) {
  return fwrite(bytes, 1, size, (FILE*)closure) == size ? 0 : 1;
}

/* picview_render, in steps of a few objects, told how far it has got. */
static picview_status render_in_steps(picview_context* context, const void* data, size_t size,
                                      const picview_settings* settings) {
  picview_reading* reading = NULL;
  picview_progress progress;
  int done = 0;
  picview_status status =
      picview_render_begin(context, data, size, settings, 5, put, stdout, &reading);
  while (status == PICVIEW_OK && !done) {
    status = picview_reading_step(reading, &done);
    if (picview_reading_progress(reading, &progress) != PICVIEW_OK ||
        progress.bytes_read > progress.size)
      status = PICVIEW_ERROR_ARGUMENT;
  }
  picview_reading_free(reading);
  return status;
}

int main(int argc, char** argv) {
  picview_context* context = picview_context_new();
  picview_settings settings;
  picview_identity identity;
  int64_t lines = -1, polygons = -1, texts = -1;
  FILE* in;
  static char data[1 << 20];
  size_t size;
  int status = 0;
  if (argc != 2 || !context) return 2;
  in = fopen(argv[1], "rb");
  if (!in) return 2;
  size = fread(data, 1, sizeof data, in);
  fclose(in);
  picview_settings_init(&settings);
  settings.name = "chart.pic";
  settings.created = PICVIEW_NO_DATE;
  if (render_in_steps(context, data, size, &settings) != PICVIEW_OK ||
      picview_last_counts(context, &lines, &polygons, &texts) != PICVIEW_OK ||
      picview_identify(context, data, size, &identity) != PICVIEW_OK) {
    fprintf(stderr, "%s\n", picview_error_message(context));
    status = 1;
  } else if (picview_trace(context, data, size, NULL, (picview_trace_form)2, 0, put, stdout) !=
             PICVIEW_ERROR_ARGUMENT) {
    fprintf(stderr, "a trace form of 2 was not refused\n");
    status = 1;
  } else if (lines != identity.lines || polygons != identity.polygons || texts != identity.texts ||
             picview_warning_count(context) != 0) {
    fprintf(stderr, "the rendering counted other objects than identify\n");
    status = 1;
  } else {
    fprintf(stderr, "lines %ld, polygons %ld, texts %ld\n", (long)identity.lines,
            (long)identity.polygons, (long)identity.texts);
  }
  picview_context_free(context);
  return status;
}
