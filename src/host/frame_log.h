// The frame log (--frame-log): one line per presented picture, so a run
// can be compared with another frame by frame. Opened and finished by
// start.cpp (or the browser's host); fed by the presenter's notePresent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

bool openFrameLog(const std::string& path, std::string* message);
void closeFrameLog();   // drops the log: nothing appears under its name
bool finishFrameLog();  // renames it into place; false (said on stderr) when a write failed
// Where the lines go while the log is open (read as they come by the page).
std::string frameLogScratchPath();
std::string frameLogLine(uint64_t n, uint64_t ms, int32_t position, int32_t row, const uint16_t* source);
// The number of the next present (counted whether it makes a line or not).
uint64_t frameLogNextNumber();
void setFrameLogNextNumber(uint64_t n);
// "# line" in the log.
void frameLogComment(const std::string& line);
// The lines kept back on the virtual clock, written now (a paused show's).
void flushFrameLog();

// XXH3-64 (seed 0) of a byte range: the frame log's picture hash.
uint64_t frameHash(const void* data, size_t bytes);

// The presenter put a frame in the frame buffer: the display shows it now
// (display.cpp; in the browser, its host).
void showPresentedFrame();

}  // namespace host
