// The section start: drawing defaults, then the section kind and the picture
// header. It reads nothing from the file.
#include "interface/entry_points.h"
#include "picture/output_calls.h"

int16_t PICFILTER_CALL VwStreamSection(FilterLocal* /*local*/, FilterProc* proc) {
  proc->saved.curX = 0;
  proc->saved.curY = 0;
  proc->saved.textWidth = 120;
  proc->saved.textHeight = 240;

  PictureHeader& h = proc->header;
  h.headerSize = sizeof(PictureHeader);
  h.frameLeft = 0;
  h.frameTop = 2311;
  h.frameRight = 3200;
  h.frameBottom = 0;
  h.resolutionX = 600;
  h.resolutionY = 600;
  h.headerCode = 5;
  h.headerColor = 0x00FFFFFF;

  // Width, the brush's style and hatch, and the face name's tail stay as the
  // allocation left them: zero.
  FontRecord& f = proc->font;
  f.height = 0;
  f.escapement = 0;
  f.orientation = 0;
  f.weight = 400;
  f.italic = f.underline = f.strikeOut = 0;
  f.charSet = f.outPrecision = f.clipPrecision = f.quality = 0;
  f.pitchAndFamily = 16;
  f.faceName[0] = 0;

  proc->pen = PenRecord{0, 1, 1, 0};
  proc->brush.color = 0;

  Slot<SoSectionKindRtn>(proc, SlotSoSectionKind)(SectionKindDrawing, 0, 0, proc->user1,
                                                  proc->user2);
  Slot<SoPictureHeaderRtn>(proc, SlotSoPictureHeader)(&proc->header, proc->user1, proc->user2);
  return kStreamOk;
}
