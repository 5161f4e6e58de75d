// Plain and black-edged polygons: 1 to 256 points, of which the first 128 are
// held and sent; the rest are read and dropped so the next opcode follows.
// Defined here so that the interpreter, its only caller, has it inlined.
#pragma once

#include "input/block_reader.h"
#include "picture/operations.h"
#include "picture/output_calls.h"

// Ends with the object break; true when the host answered it with a stop.
inline bool PolygonOperation(FilterLocal* local, FilterProc* proc, uint16_t opcode) {
  const bool blackEdge = opcode == OpBlackEdgePolygon;
  if (blackEdge) {
    const uint32_t inForce = proc->pen.color;
    proc->pen.color = 0;
    SendPen(proc);
    proc->pen.color = inForce;
  }
  const uint16_t kind = blackEdge ? PolygonKindBlackEdge : PolygonKindPlain;
  SendAttribute(proc, AttrPolygonKind, sizeof kind, &kind);

  // A missing count byte reads as EndOfData, which is -1: no points at all.
  const uint16_t n = ReadByte(local, proc);
  const uint32_t count = n == EndOfData ? 0 : n + 1u;
  const uint32_t held = count < kPointCapacity ? count : kPointCapacity;
  // What is announced matches what is sent: never more points than are held.
  proc->polygonBegin = PolygonBegin{2, held};
  SendObject(proc, ObjPolygonBegin, sizeof(PolygonBegin), &proc->polygonBegin);
  HeldReader in = Hold(proc);
  for (uint32_t i = 0; i < count; ++i) {
    const auto [x, y] = TakeWordPair(local, proc, in);
    if (i < kPointCapacity) proc->points[i] = PointRecord{x, y};
  }
  Put(proc, in);
  SendObject(proc, ObjPoints, static_cast<uint16_t>(held * sizeof(PointRecord)), proc->points);
  SendObject(proc, ObjPolygonEnd, 0, nullptr);
  if (ObjectBreak(proc)) return true;
  if (blackEdge) SendPen(proc);
  return false;
}
