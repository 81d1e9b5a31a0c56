// Every top-level window drawn two ways from the same state: as text (controls with kind, id, text
// and state; list rows with their columns and text colour; tree items with level and selection),
// stable for tests to compare; and as an SVG picture at the template layout, for a person to look
// at. Drawing asks list owners for their rows' colours as painting does, so the windows' threads
// must be waiting for messages (the machine settled).
#pragma once

#include <string>
#include <vector>

#include "winuser.h"

namespace platform::gui {

std::string RenderText(HWND window);
std::string RenderSvg(HWND window);

// Writes the picture of every visible top-level window into `folder` as "<title>.svg" (characters
// a file name cannot hold become '_'; a repeated title gets " (2)", ...); the files written.
std::vector<std::string> WritePictures(const std::string& folder);

}  // namespace platform::gui
