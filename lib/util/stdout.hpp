#pragma once

#include <string_view>

namespace util {

// Writes `line` to standard output with one write(2), which the kernel keeps whole against
// every other writer for lines up to PIPE_BUF bytes; a longer line has standard output to
// itself while it is written, so lines never interleave. A failed write loses the line, except that
// a write to a pipe whose reader has gone ends the process by SIGPIPE, as it would for any program
// (unless the process was started with SIGPIPE ignored). Returns false when the line could not be
// written.
bool writeStdout(std::string_view line);

// Whether standard output is a terminal (the terminal-attributes query succeeds on fd 1).
bool stdoutIsTerminal();

// Blocks SIGPIPE in the calling thread, so that a socket or sendfile write to a peer that has
// gone fails with EPIPE instead of ending the process. Call it on every I/O thread.
void blockSigpipeInThisThread();

}  // namespace util
