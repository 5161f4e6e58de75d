// Linked only into programs that are processes of their own (picview): set
// up as the program starts, before any text is laid out.
#include "host/render/text_layout.h"

namespace {

[[maybe_unused]] const bool kTextFaceCurrent = (picview::MakeTextFaceCurrent(), true);

}  // namespace
