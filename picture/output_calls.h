// The six output calls. Each is one indexed load from the routine table and
// one call: every slot holds a routine, the host's or the do-nothing one.
#pragma once

#include <cstdint>

#include "interface/filter_records.h"

template <typename Rtn>
inline Rtn Slot(const FilterProc* proc, uint16_t slot) {
  return reinterpret_cast<Rtn>(proc->routines[slot - 1]);
}

inline void SendAttribute(const FilterProc* proc, uint16_t id, uint16_t size, const void* data) {
  Slot<SoDataRtn>(proc, SlotSoAttribute)(id, size, data, proc->user1, proc->user2);
}

inline void SendObject(const FilterProc* proc, uint16_t id, uint16_t size, const void* data) {
  Slot<SoDataRtn>(proc, SlotSoObject)(id, size, data, proc->user1, proc->user2);
}

inline void SendTextObject(const FilterProc* proc, uint16_t size, const TextRecord* text) {
  Slot<SoDataRtn>(proc, SlotSoTextObject)(ObjText, size, text, proc->user1, proc->user2);
}

// The break after a drawn object; true when the host asks to stop.
inline bool ObjectBreak(const FilterProc* proc) {
  const uint32_t answer =
      Slot<SoBreakRtn>(proc, SlotSoBreak)(BreakObject, 0, proc->user1, proc->user2);
  return (answer & 0xFFFF) != 0;
}

inline void EndBreak(const FilterProc* proc) {
  Slot<SoBreakRtn>(proc, SlotSoBreak)(BreakEnd, 0, proc->user1, proc->user2);
}

inline void SendPen(const FilterProc* proc) {
  SendAttribute(proc, AttrPen, sizeof(PenRecord), &proc->pen);
}
inline void SendBrush(const FilterProc* proc) {
  SendAttribute(proc, AttrBrush, sizeof(BrushRecord), &proc->brush);
}
inline void SendFont(const FilterProc* proc) {
  SendAttribute(proc, AttrFont, sizeof(FontRecord), &proc->font);
}
