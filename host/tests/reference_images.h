// The reference images the renderer's test compares each picture against,
// and that `make update-references` writes.
#pragma once

#include <filesystem>

#include "host/render/renderer.h"

namespace picview::test {

// How a reference is rendered: PNG, 400 pixels wide.
RenderOptions ReferenceOptions();

// The reference image of `picture` in host/tests/reference.
std::filesystem::path ReferenceImage(const std::filesystem::path& picture);

}  // namespace picview::test
