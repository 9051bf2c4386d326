// The two ways the show lets go of what it holds: releaseAll before the
// closing lines, panicShutdown when Esc is pressed. The main sequence, the
// pacer and the sections all end the show through here.
#pragma once

// Free FrameArea, close the library, remove the tick callbacks, free the
// song, shut the sound system down. The song is already stopped.
void releaseAll();

// Stop the song, releaseAll, text mode, the panic line, exit code 1.
[[noreturn]] void panicShutdown();
