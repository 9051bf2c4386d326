// The program's icon: the window's and the desktop's.
#pragma once

#include <string>

namespace art {

constexpr int kIconSize = 64;

// Draws the icon SIZE pixels square and writes it as an RGBA PNG; false when
// it cannot be written.
bool writeIcon(const std::string& path, int size = kIconSize);

// The same drawing as a scalable SVG.
bool writeIconSvg(const std::string& path);

}  // namespace art
