// Handing freed heap pages back to the system after a burst of work (the start, an update
// check, a download). The C library keeps what a burst freed for its next allocations; a
// tray app that then idles for days would hold it all that time.
#pragma once

namespace stillhand::app {

// Once the work of the moment has settled (a few seconds without another call), returns
// the heap's free pages. Main thread.
void releaseFreedMemorySoon();

}  // namespace stillhand::app
