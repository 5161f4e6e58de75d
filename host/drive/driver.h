// Drives one stream through the module in the host's calling order and hands
// every output call to a sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/drive/expected.h"
#include "host/drive/module.h"
#include "host/drive/output_sink.h"
#include "host/drive/source.h"

namespace picview {

struct DriveOptions {
  uint32_t formatId = kLotusPicFormatId;
  // Answer every n-th object break with a stop, then read on; 0: never stop.
  int stopEvery = 0;
  // Stops at the first object that ends after this time, and fails with
  // `overdue`.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::string overdue;
};

struct DriveResult {
  int reads = 0;            // VwStreamRead calls made
  int objects = 0;          // object breaks seen
  int32_t endPosition = 0;  // the stream position after the end break
  uint64_t size = 0;        // bytes of the input
  // The byte that ended the picture, when it was a byte of the file and not
  // the end of the data.
  std::optional<uint8_t> endByte;
};

// One stream driven one read at a time, for a host that has to get back to
// its own loop between reads (the browser page does, to stay responsive):
// Open sends the section, each ReadOnce makes one VwStreamRead, Finish tells
// where the picture ended. The stream is closed when the driver goes.
class StreamDriver {
 public:
  static Expected<std::unique_ptr<StreamDriver>> Open(const EntryPoints& api, Source& source,
                                                      OutputSink& sink,
                                                      const DriveOptions& options = {});
  ~StreamDriver();
  StreamDriver(const StreamDriver&) = delete;
  StreamDriver& operator=(const StreamDriver&) = delete;

  // True once the picture has ended; a stop we asked for gives false.
  Expected<bool> ReadOnce();
  bool ended() const;
  Expected<DriveResult> Finish();

 private:
  struct State;
  StreamDriver(const EntryPoints& api, Source& source, const DriveOptions& options);

  std::unique_ptr<State> state_;
  Source& source_;
  DriveOptions options_;
};

// The whole picture in one go.
Expected<DriveResult> Drive(const EntryPoints& api, Source& source, OutputSink& sink,
                            const DriveOptions& options = {});
Expected<DriveResult> Drive(const Module& module, Source& source, OutputSink& sink,
                            const DriveOptions& options = {});

// The warning for a picture that did not end at its usual end byte (0x60 to
// 0x6F), or "" when it did.
std::string EndWarning(const DriveResult& result);

}  // namespace picview
