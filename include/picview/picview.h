/* libpicview: Lotus PIC charts to SVG, PDF, PNG or raw pixels, their strings
 * and what they hold, from C (C99 and later) or anything that calls C.
 *
 * Every call works on a context: make one with picview_context_new, use it
 * from one thread at a time, free it with picview_context_free. Contexts share
 * nothing, so threads may each have their own. A call that fails returns a
 * status other than PICVIEW_OK, and picview_error_message tells why in
 * picview's own words until the context's next call.
 *
 * The filter module that reads the files (libpicfilter) is loaded at run
 * time: from picview_set_module's path, else $PICFILTER_MODULE, else the
 * folder libpicview itself was loaded from. A build with the module linked in
 * (the browser's) takes it from itself and draws SVG and PDF alone, the
 * PDF's text in the face built in (PICVIEW_WARNING_FACE_LACKS tells of a
 * character it lacks): PNG, RGBA and text as paths answer
 * PICVIEW_ERROR_ARGUMENT there, as does picview_trace, and
 * picview_set_module PICVIEW_ERROR_MODULE.
 *
 * Every call that reads a chart has a form in steps, for a caller that must
 * get back to its own loop while a large chart is read (a browser page does):
 * picview_render_begin, picview_text_begin or picview_identify_begin, then
 * picview_reading_step until it is done, then picview_reading_free. The
 * whole call is that reading run to its end: the output, the callbacks and
 * what the context is left with are the same, however the steps fall. */
#ifndef PICVIEW_PICVIEW_H
#define PICVIEW_PICVIEW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PICVIEW_EXPORT __attribute__((visibility("default")))
#else
#define PICVIEW_EXPORT
#endif

typedef enum picview_status {
  PICVIEW_OK = 0,
  PICVIEW_ERROR_ARGUMENT = 1,    /* a null pointer, settings out of range, an unknown encoding */
  PICVIEW_ERROR_MODULE = 2,      /* the filter module could not be loaded */
  PICVIEW_ERROR_NOT_A_CHART = 3, /* the input is not a Lotus PIC file (settings.force reads it) */
  PICVIEW_ERROR_INPUT = 4,       /* the input could not be read, or the module failed on it */
  PICVIEW_ERROR_RENDER = 5,      /* the page could not be drawn (too large for its format) */
  PICVIEW_ERROR_WRITE = 6,       /* the write callback asked to stop */
  PICVIEW_ERROR_MEMORY = 7,      /* out of memory */
  PICVIEW_ERROR_TIME = 8         /* the reading took longer than settings.time_limit */
} picview_status;

typedef enum picview_format {
  PICVIEW_FORMAT_SVG = 0,
  PICVIEW_FORMAT_PNG = 1,
  PICVIEW_FORMAT_PDF = 2,
  /* width x height pixels of 4 bytes, R G B A, not premultiplied, rows from
   * the top and no padding; picview_last_page gives the size. */
  PICVIEW_FORMAT_RGBA = 3
} picview_format;

typedef enum picview_text_as {
  PICVIEW_TEXT_AS_TEXT = 0, /* SVG: every string a <text> */
  PICVIEW_TEXT_AS_PATHS = 1 /* SVG: every character its glyph outline */
} picview_text_as;

typedef enum picview_pdfa {
  PICVIEW_PDFA_1B = 0,  /* PDF/A-1b, as picview writes by default */
  PICVIEW_PDFA_NONE = 1 /* a plain PDF */
} picview_pdfa;

/* The layout of picview_settings: version 1 ends at pdfa, version 2 at
 * time_limit, version 3 adds the fields after it. A caller built against a
 * later header passes a larger version and is refused by an older library;
 * an earlier version is read as far as it goes, the fields after it at their
 * defaults. */
#define PICVIEW_SETTINGS_VERSION 3

/* The most pixels a side of a page. */
#define PICVIEW_MAX_PIXELS 32767

/* What picview reads into memory of an input it cannot read by offset (a
 * pipe) unless told otherwise: a caller holding input in memory may take the
 * same bound. */
#define PICVIEW_DEFAULT_INPUT_LIMIT ((uint64_t)64 << 20)

/* settings.created: a PDF with no dates. */
#define PICVIEW_NO_DATE (-1)

typedef struct picview_settings {
  uint32_t version; /* PICVIEW_SETTINGS_VERSION */
  picview_format format;
  /* Pixels. One alone keeps the picture's proportions; both fit the picture
   * inside and centre it; neither: the picture frame at dpi. 0: not given. */
  int32_t width;
  int32_t height;
  double dpi;             /* what the size follows and the PNG and PDF record */
  const char* background; /* "white", "transparent", "#RRGGBB"; NULL: the picture's own */
  const char* encoding;   /* the text's character set (an iconv name); NULL: the default */
  picview_text_as text_as;
  /* The input's own file name, for the SVG's description and every output's
   * record of its source; NULL: none. */
  const char* name;
  int force;         /* nonzero: read input that does not look like a chart */
  picview_pdfa pdfa; /* PDF: PDF/A-1b unless the background is transparent, or plain */
  /* Version 2. */
  /* The input's name as every output's record of its source gives it (the
   * PNG's and PDF's metadata); NULL: name. */
  const char* source_name;
  /* PDF: its creation and modification date, seconds since 1970;
   * PICVIEW_NO_DATE (the default): none. */
  int64_t created;
  /* Seconds the module may take reading the chart (a reading in steps: from
   * its begin): past them the call stops at the next object with
   * PICVIEW_ERROR_TIME. 0 (the default): no limit. */
  double time_limit;
  /* Version 3. */
  /* Bytes of name, which may then hold a NUL; 0: name ends at its NUL. */
  size_t name_size;
} picview_settings;

/* The defaults of the layout `version` (PICVIEW_SETTINGS_VERSION or an
 * earlier one), as picview render has them (the format: SVG); fields after
 * that layout are not touched. */
PICVIEW_EXPORT void picview_settings_init_version(picview_settings* settings, uint32_t version);
/* The defaults of this header's layout. (A program built against the first
 * header calls the function of this name, which fills version 1.) */
#define picview_settings_init(settings) \
  picview_settings_init_version((settings), PICVIEW_SETTINGS_VERSION)

typedef struct picview_context picview_context;

/* NULL only when out of memory. */
PICVIEW_EXPORT picview_context* picview_context_new(void);
PICVIEW_EXPORT void picview_context_free(picview_context* context);

/* Loads the filter module from `path` now, instead of finding it at the
 * first call. */
PICVIEW_EXPORT picview_status picview_set_module(picview_context* context, const char* path);
/* The same, calling the module through the routine table its VwGetRtns
 * gives, as a host that finds only that entry point would. */
PICVIEW_EXPORT picview_status picview_set_module_via_table(picview_context* context,
                                                           const char* path);

/* Why the context's last call failed: one line of UTF-8, "" after a success.
 * Valid until the context's next call. */
PICVIEW_EXPORT const char* picview_error_message(const picview_context* context);

/* "ok", "argument", "module", "not a chart", "input", "render", "write",
 * "memory", "time". */
PICVIEW_EXPORT const char* picview_status_name(picview_status status);

/* libpicview's version, "MAJOR.MINOR.PATCH". */
PICVIEW_EXPORT const char* picview_version(void);

/* Takes the output a piece at a time, in order; a nonzero return stops the
 * rendering with PICVIEW_ERROR_WRITE. */
typedef int (*picview_write_fn)(void* closure, const void* bytes, size_t size);

/* Renders the chart in `data` (`size` bytes) and hands the output to `write`. */
PICVIEW_EXPORT picview_status picview_render(picview_context* context, const void* data,
                                             size_t size, const picview_settings* settings,
                                             picview_write_fn write, void* closure);
/* The same for the chart in the file at `path`. */
PICVIEW_EXPORT picview_status picview_render_file(picview_context* context, const char* path,
                                                  const picview_settings* settings,
                                                  picview_write_fn write, void* closure);
/* The same into memory that the caller frees with picview_free. */
PICVIEW_EXPORT picview_status picview_render_to_memory(picview_context* context, const void* data,
                                                       size_t size,
                                                       const picview_settings* settings,
                                                       void** output, size_t* output_size);
PICVIEW_EXPORT void picview_free(void* memory);

/* The page every chart gets with `settings` (NULL: the defaults), in pixels,
 * found before any chart is read: the frame the module gives even a file of
 * nothing but the header, at the settings' size. PICVIEW_ERROR_RENDER when
 * no page of that size can be drawn in the settings' format. */
PICVIEW_EXPORT picview_status picview_page_size(picview_context* context,
                                                const picview_settings* settings, int32_t* width,
                                                int32_t* height);

/* The page size in pixels of the context's last successful rendering. */
PICVIEW_EXPORT picview_status picview_last_page(const picview_context* context, int32_t* width,
                                                int32_t* height);

/* The objects the chart of the context's last rendering or identify holds,
 * once the module has read it all (a rendering that failed in the writer has
 * them too); 0 before. */
PICVIEW_EXPORT picview_status picview_last_counts(const picview_context* context, int64_t* lines,
                                                  int64_t* polygons, int64_t* texts);

typedef enum picview_warning_kind {
  PICVIEW_WARNING_OFF_PAGE = 0,      /* an object lies wholly outside the page: nothing draws it */
  PICVIEW_WARNING_MORE_OFF_PAGE = 1, /* `count` more such, past those told one by one */
  PICVIEW_WARNING_END = 2,           /* the picture ends before its data: drawn up to there */
  PICVIEW_WARNING_FACE_LACKS = 3     /* a build without fonts of its own (the browser's) drew
                                        characters the text face lacks as its missing glyph */
} picview_warning_kind;

/* Something about the chart worth a warning. The strings are valid until
 * the context's next call. */
typedef struct picview_warning {
  picview_warning_kind kind;
  const char* message;     /* one line of UTF-8 */
  const char* object_kind; /* OFF_PAGE: "line", "polygon" or "string"; else "" */
  uint64_t object;         /* OFF_PAGE: its place in drawing order, from 0 */
  const char* text;        /* OFF_PAGE of a string: the string, decoded; else "" */
  uint64_t count;          /* MORE_OFF_PAGE: how many */
} picview_warning;

/* The warnings of the context's last rendering or identify, in the order
 * they came; those found before a failure too. picview_text and picview_trace
 * tell only where the picture ended early. */
PICVIEW_EXPORT size_t picview_warning_count(const picview_context* context);
PICVIEW_EXPORT picview_status picview_get_warning(const picview_context* context, size_t index,
                                                  picview_warning* warning);

/* One string of a chart, as picview text --json gives it. The pointers are
 * valid during the callback only. */
typedef struct picview_text_item {
  uint32_t index;         /* in drawing order, from 0 */
  const char* text;       /* decoded, UTF-8, NUL-terminated */
  size_t text_size;       /* bytes of text, without the NUL */
  double x, y;            /* its anchor, in picture units */
  double angle;           /* degrees, clockwise on the page */
  double size;            /* its character cell's height, in picture units */
  uint32_t alignment;     /* the value the file holds */
  const char* horizontal; /* "left", "centre" or "right" */
  const char* vertical;   /* "top", "bottom" or "baseline" */
  uint32_t color;         /* 0xRRGGBB */
} picview_text_item;

/* A nonzero return stops the walk with PICVIEW_ERROR_WRITE. */
typedef int (*picview_text_fn)(void* closure, const picview_text_item* item);

/* The chart's strings in drawing order; settings give the encoding and force
 * (NULL: the defaults). */
PICVIEW_EXPORT picview_status picview_text(picview_context* context, const void* data, size_t size,
                                           const picview_settings* settings, picview_text_fn each,
                                           void* closure);

typedef enum picview_trace_form {
  PICVIEW_TRACE_TEXT = 0, /* readable lines, indented inside a polygon */
  PICVIEW_TRACE_JSON = 1  /* one JSON object a line */
} picview_trace_form;

/* Every output call the module makes on the chart, one a line, as picview
 * trace gives them, to `write`; strings in the settings' encoding (NULL: the
 * defaults; force reads what does not look like a chart). With `stop_every`
 * above 0 the module is stopped after every that many objects and read on,
 * as a viewer that pages would. Where the picture ended early is in the
 * context's warnings. */
PICVIEW_EXPORT picview_status picview_trace(picview_context* context, const void* data, size_t size,
                                            const picview_settings* settings,
                                            picview_trace_form form, int32_t stop_every,
                                            picview_write_fn write, void* closure);

typedef struct picview_identity {
  int is_chart;    /* nonzero for a Lotus PIC file (PRONOM x-fmt/82) */
  int full_header; /* nonzero when all 17 header bytes are the known ones */
  uint64_t size;   /* bytes of the input */
  int64_t lines;   /* objects the chart holds */
  int64_t polygons;
  int64_t texts;
  int32_t warnings;    /* how many things about the file are worth a warning */
  const char* warning; /* the first, or "" */
  const char* reason;  /* why it is not a chart ("not a Lotus PIC file"), or "" */
  const char* format;  /* "Lotus PIC" for a chart, else "" */
  const char* puid;    /* its PRONOM id, "x-fmt/82", for a chart, else "" */
} picview_identity;

/* The strings of picview_identity stay valid until the context's next call. */

/* What the input is and holds. Not a chart is no failure: is_chart says so. */
PICVIEW_EXPORT picview_status picview_identify(picview_context* context, const void* data,
                                               size_t size, picview_identity* identity);
/* The same with the settings' encoding (NULL: the defaults), which the
 * strings are decoded and measured in: each string goes to `each` (NULL:
 * none) as picview_text gives it, and what lies wholly off the page is in
 * the context's warnings, as a rendering's. */
PICVIEW_EXPORT picview_status picview_identify_with(picview_context* context, const void* data,
                                                    size_t size, const picview_settings* settings,
                                                    picview_identity* identity,
                                                    picview_text_fn each, void* closure);

/* A chart being read in steps. It reads the input where the caller holds
 * it, so `data` must stay, unchanged, until the reading is freed; the
 * settings are copied. The callbacks are called during its steps only.
 * While it is open, a call on its context that reads or loads answers
 * PICVIEW_ERROR_ARGUMENT; the context outlives it. */
typedef struct picview_reading picview_reading;

/* picview_render, picview_text and picview_identify_with begun: nothing is
 * read yet; each step reads up to `step_objects` objects (0: the whole
 * chart). On success *reading is the reading, else NULL and the status and
 * picview_error_message are the whole call's. identify's `identity` is
 * filled once the reading is done. */
PICVIEW_EXPORT picview_status picview_render_begin(picview_context* context, const void* data,
                                                   size_t size, const picview_settings* settings,
                                                   int32_t step_objects, picview_write_fn write,
                                                   void* closure, picview_reading** reading);
PICVIEW_EXPORT picview_status picview_text_begin(picview_context* context, const void* data,
                                                 size_t size, const picview_settings* settings,
                                                 int32_t step_objects, picview_text_fn each,
                                                 void* closure, picview_reading** reading);
PICVIEW_EXPORT picview_status picview_identify_begin(picview_context* context, const void* data,
                                                     size_t size, const picview_settings* settings,
                                                     int32_t step_objects,
                                                     picview_identity* identity,
                                                     picview_text_fn each, void* closure,
                                                     picview_reading** reading);

/* Reads on, up to the next stop. *done becomes nonzero once the reading has
 * ended: the status is then the whole call's, and the context has its
 * counts, warnings, page and error; a later step answers the same. */
PICVIEW_EXPORT picview_status picview_reading_step(picview_reading* reading, int* done);

typedef struct picview_progress {
  uint64_t bytes_read; /* of the input, from its start */
  uint64_t size;       /* bytes of the input */
  int64_t lines;       /* objects read so far */
  int64_t polygons;
  int64_t texts;
} picview_progress;

PICVIEW_EXPORT picview_status picview_reading_progress(const picview_reading* reading,
                                                       picview_progress* progress);

/* Frees the reading, ended or not. One freed before its end leaves the
 * context as a call that failed half way does: the warnings found so far,
 * and an error message saying so. */
PICVIEW_EXPORT void picview_reading_free(picview_reading* reading);

#ifdef __cplusplus
}
#endif

#endif /* PICVIEW_PICVIEW_H */
