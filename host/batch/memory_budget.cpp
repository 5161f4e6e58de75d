/*
 * Divides a memory budget by one page's peak bytes to get a worker count.
 */
#include "host/batch/memory_budget.h"

#include <unistd.h>

#include <algorithm>

namespace picview {

uint64_t PagePeakBytes(const PageGeometry& page, Format format) {
  // Widened before multiplying, so the product is taken in 64 bits.
  const uint64_t pixels = format == Format::Png ? uint64_t(page.width) * uint64_t(page.height) : 0;
  return kWorkerBaseBytes + pixels * 4;
}

uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return UINT64_MAX;  // not known: not limited
  return uint64_t(pages) * uint64_t(size) / 2;
}

Expected<int> WorkersWithin(int workers, uint64_t perWorker, uint64_t budget) {
  if (perWorker > budget) return Failure{"not even one page fits"};
  // The quotient is at least 1 here, and perWorker must not be zero: 8 workers at 40 MB in 100 MB
  // become 2.
  return static_cast<int>(std::min<uint64_t>(uint64_t(std::max(workers, 1)), budget / perWorker));
}

}  // namespace picview
