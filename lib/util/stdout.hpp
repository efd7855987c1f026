#pragma once

#include <string>
#include <string_view>

#include "util/line_writer.hpp"

namespace util {

// Bytes of lines queued for standard output before further ones wait for room.
inline constexpr std::size_t kStdoutQueueBytes = 1024 * 1024;

// The one writer of standard output (descriptor 1), made on first use: every line of the
// process goes through its queue, so lines keep their order of submission, never interleave,
// and no event loop waits for a reader of standard output. A failed write loses the line,
// except that a write to a pipe whose reader has gone ends the process by SIGPIPE, as it would
// for any program (unless the process was started with SIGPIPE ignored).
LineWriter& stdoutWriter();

// Queues `line` for standard output; `done`, if given, gets its outcome on the writer thread.
void submitStdout(std::string line, LineDone done = {});

// Writes `line` to standard output and waits until it is out; false (errno set) when it could
// not be written. For threads that may block: start-up, the end of the process, tests.
bool writeStdout(std::string_view line);

// Waits until every line queued for standard output so far has been written.
void flushStdout();

// Whether standard output is a terminal (the terminal-attributes query succeeds on fd 1).
bool stdoutIsTerminal();

// Blocks SIGPIPE in the calling thread, so that a socket or sendfile write to a peer that has
// gone fails with EPIPE instead of ending the process. Call it on every I/O thread.
void blockSigpipeInThisThread();

}  // namespace util
