#pragma once
// Writes that fail instead of ending the process.

namespace fw::platform {

// From here on a write over the file-size limit (RLIMIT_FSIZE, which would
// raise SIGXFSZ) fails with EFBIG, and a write into a pipe or socket nobody
// reads any more (SIGPIPE) fails with EPIPE, like any other failed write,
// instead of ending the process. Programs call it first thing in main. The
// two signals are caught by a handler that does nothing rather than ignored,
// so programs this one starts begin with the usual behaviour.
void failWritesInsteadOfSignals();

}  // namespace fw::platform
