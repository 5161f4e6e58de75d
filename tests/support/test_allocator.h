// Test stand-in for the global heap, linked in place of the module's own. It
// can be told to fail an allocation, counts what is live, and catches frees of
// blocks it never gave out.
#pragma once

#include <cstdint>

namespace testalloc {

// The next `successes` allocations succeed, the one after fails, and so on
// until Reset().
void FailAfter(int successes);
// The same for locking a block: the lock after `successes` more gives null.
void FailLockAfter(int successes);
void Reset();
int LiveBlocks();
int Allocations();
int BadFrees();
// Flags of the most recent allocation.
uint32_t LastFlags();

}  // namespace testalloc
