// What picview records with each output it writes, so that a later run can
// tell an output still up to date from one made of other bytes or with other
// options: the input's name, a SHA-256 of its bytes and the options that
// shaped the output, kept as extended attributes (user.picview.input,
// user.picview.sha256, user.picview.options) of the output file itself. A
// batch sets them on an output's temporary file, so the output and its record
// appear together; a single output gets them just after its rename, and one
// killed between has none. A file put in an output's place by anything else
// has none either.
// Where the file system keeps no such attributes, or a copy dropped them,
// there is no record and the output is made again.
#pragma once

#include <string>

#include "host/drive/expected.h"
#include "host/drive/source.h"
#include "host/model/format.h"
#include "host/model/render_options.h"

namespace picview {

struct OutputRecord {
  std::string input;    // absolute, folded lexically ("(stdin)" for standard input)
  std::string sha256;   // of the input's bytes, in hex
  std::string options;  // CanonicalOptions
  bool operator==(const OutputRecord&) const = default;
};

// Every option that shapes an output's bytes, the same text for the same
// output whatever way it was asked for.
std::string CanonicalOptions(const RenderOptions& options);

// The record an output of `input` (as given, "-" for standard input) gets.
Expected<OutputRecord> RecordFor(const std::string& input, Source& source,
                                 const RenderOptions& options);

// The record of the file at `path`, if it has a whole one.
std::optional<OutputRecord> ReadRecord(const std::string& path);

// Records `record` with the regular file at `path`; false when the file is
// not one or its file system keeps no extended attributes.
bool WriteRecord(const std::string& path, const OutputRecord& record);

// Whether files in `dir` can keep a record: false where its file system keeps
// no extended attributes.
bool KeepsRecords(const std::string& dir);

// What is at an output's place, as against what this run would write there.
enum class Existing {
  None,        // nothing, or a file with no record (made by anything else)
  OutOfDate,   // this input's output, from other bytes or with other options
  UpToDate,    // the same input bytes and options, and the file whole
  OtherInput,  // the output of another input, from other bytes
};
Existing CompareExisting(const std::string& path, const OutputRecord& want, Format format);

}  // namespace picview
