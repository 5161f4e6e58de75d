// How many pages a batch renders at once so that it stays within a memory
// budget: each worker may take the most one page can.
#pragma once

#include <cstdint>

#include "host/drive/expected.h"
#include "host/model/format.h"
#include "host/model/geometry.h"

namespace picview {

// What a worker holds besides its page: the module, fonts and text layout
// (about 16 MB measured on a real chart), with room to spare.
inline constexpr uint64_t kWorkerBaseBytes = uint64_t{32} << 20;

// The most a worker takes for one page: a PNG is drawn whole in memory, four
// bytes a pixel; SVG and PDF go out as they are made.
uint64_t PagePeakBytes(const PageGeometry& page, Format format);

// Half the machine's memory: the budget unless one is given.
uint64_t DefaultMemoryBudget();

// How many of `workers` fit in `budget` at `perWorker` each: all of them, or
// fewer, or a failure when not even one does.
Expected<int> WorkersWithin(int workers, uint64_t perWorker, uint64_t budget);

}  // namespace picview
