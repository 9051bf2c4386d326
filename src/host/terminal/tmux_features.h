// What the terminal outside tmux shows: tmux passes 24-bit colour on only
// when its client terminal has the RGB feature (Tc or RGB in terminfo, or
// terminal-features), and otherwise maps it to 256 colours its own way.
#pragma once

#include <optional>
#include <string>

namespace host {

// Inside tmux: whether the attached client shows 24-bit colour; nothing
// when that cannot be told (not in tmux, no client, a tmux too old to say).
std::optional<bool> tmuxClientShowsRgb();

// The answer from a list of tmux's client features ("bpaste,RGB,title").
std::optional<bool> rgbInTmuxFeatures(const std::string& features);

}  // namespace host
