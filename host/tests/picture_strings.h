// The strings of the six pictures every renderer test goes over, as they
// read: what each writer must show, written out rather than decoded by the
// code under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace picview::test {

// Every string of `picture` (one of AllPictures()) in drawing order, empty
// ones included.
const std::vector<std::string>& PictureStrings(const std::filesystem::path& picture);

}  // namespace picview::test
