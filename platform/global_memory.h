// The global-memory calls the module takes its records and input buffer from.
// On Windows these are KERNEL32's own; on Linux a small stand-in gives the same
// contract: a block of the asked size that stays put until freed, zero-filled on
// request, released through its handle alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "interface/filter_records.h"

#if defined(_WIN32)
#include <windows.h>
static_assert(std::is_same_v<MemoryHandle, HGLOBAL>);
#else

inline constexpr uint32_t GMEM_FIXED = 0x0000;
inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;

// A null handle means no memory could be had.
MemoryHandle GlobalAlloc(uint32_t flags, size_t bytes);
// The block's address, or null for a handle that holds no block.
void* GlobalLock(MemoryHandle handle);
// Returns nonzero while the block is still locked after this call.
int GlobalUnlock(MemoryHandle handle);
// Returns null on success, the handle itself when it could not be freed.
MemoryHandle GlobalFree(MemoryHandle handle);
#endif
