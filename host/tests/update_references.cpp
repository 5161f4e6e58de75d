// Writes the renderer's reference images anew from this build: for a change
// meant to alter how pictures look. Look at each new image before committing
// it; the test itself only ever compares.
#include <cstdio>
#include <exception>

#include "host/tests/helpers.h"
#include "host/tests/reference_images.h"

int main() {
  using namespace picview::test;
  try {
    for (const fs::path& file : AllPictures()) {
      const fs::path reference = ReferenceImage(file);
      WriteFile(reference, RenderFile(file, ReferenceOptions()).bytes);
      std::printf("%s\n", reference.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update-references: %s\n", e.what());
    return 1;
  }
  return 0;
}
