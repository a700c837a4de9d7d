#pragma once

namespace pax {

// libav writes to standard error unless told otherwise (x264 announces itself
// on every run, a demuxer complains of a broken file): from the first call on,
// its warnings and errors go to the professional-media log, one line each, and
// its chatter nowhere. A lower level a reader of the process set (quiet) holds.
void routeLibavLog();

}  // namespace pax
