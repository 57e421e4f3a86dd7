// The libraries under SDL print their own complaints on standard error when there is no sound
// card or no display (ALSA's "cannot find card '0'", libwayland's "XDG_RUNTIME_DIR is invalid"),
// before SDL returns its error and our one line says what it means for the run. Each of them has
// a public hook for its messages; this sets those hooks to drop them.
#pragma once

namespace host {

// Silences the messages of the sound and display libraries that SDL loads, if they are on this
// system; SDL's own errors still come back to the caller. Call before SDL opens audio or video.
// Not called with --verbose, so those messages stay at hand when a device does not work.
void QuietLibraryMessages();

}  // namespace host
