#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "web/temp_file.hpp"

namespace web {

// Bounds on what one multipart body may hold; the defaults are the server's.
struct MultipartLimits {
  std::size_t maxParts = 1000;
  // Every field and file is charged against this (see MultipartParser).
  std::int64_t budget = 42 << 20;
  // File contents kept in memory, over all files; a file that does not fit what is left goes
  // to the request's temporary file.
  std::int64_t maxFileMemory = 32 << 20;
  // Header fields in one part's block, less those of the file parts before it.
  std::size_t maxHeaderFields = 10000;
  // Where the temporary file goes; empty means TMPDIR, or /tmp when that is unset.
  std::string tempDir;
  // The body's declared length, or -1. A file kept in memory then gets its memory at once, as
  // much as is left of the body and of maxFileMemory, instead of growing by copies.
  std::int64_t bodyLength = -1;
};

// A part that carried a file name. Its content is either in `content` or, when
// `inTempFile`, at [offset, offset + size) of the request's temporary file.
struct FormFile {
  std::string fieldName;
  std::string fileName;
  http::Headers headers;
  std::string content;
  bool inTempFile = false;
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

// What a multipart body gave: fields in body order, files, and the temporary file that
// holds the files too large for memory (null when none was needed).
struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<FormFile> files;
  std::unique_ptr<TempFile> tempFile;
};

namespace detail {

// Streaming quoted-printable decoder: "=XX" is the byte XX, "=" before optional blanks and a
// line end (CRLF or LF) is a soft break and vanishes, blanks at the end of a line or of the
// content are dropped; any other "=" stays as it is. A run of blanks is held only up to 1024
// bytes (with its "=" when it follows one); a longer run is kept whole as text. Every byte is
// looked at once, so decoding is linear in the input.
class QuotedPrintableDecoder {
 public:
  void decode(std::string_view in, std::string& out);
  // End of content: a held "=" with only blanks after it is a soft break; held blanks go.
  void finish(std::string& out);

 private:
  void step(char c, std::string& out);
  // What is held turns out to be text: it goes out as it came.
  void release(std::string& out);
  void lineEnd(std::string_view eol, std::string& out);
  void clear();

  bool equals_ = false;   // a "=" that may start an escape or a soft break
  char hex_ = 0;          // the hex digit after that "=", or 0
  std::string blanks_;    // blanks after the last other byte of the line (after the "=")
  bool cr_ = false;       // a CR after them, waiting for its LF
  bool longRun_ = false;  // the current run of blanks passed the bound: it is text
};

}  // namespace detail

// A push parser for multipart/form-data: feed it the body in pieces of any size and it keeps
// only a bounded window of it. A part whose Content-Disposition is "form-data" with a
// non-empty name and no non-empty filename is a field; one with a non-empty filename is a
// file; any other part is skipped but counted. Quoted-printable content is decoded.
//
// Charges: a field costs len(name) + len(value) + 200; a file costs len(name) + 500 + 400 +
// (len(header name) + 200 + len(its values)) per header name + the content kept in memory.
// A part that would pass the budget, a header block larger than what is left of it, too many
// parts or header fields, a malformed body, an early end or a temporary file that cannot be
// written are failures; after one, the parser gives nothing.
class MultipartParser {
 public:
  enum class Status { kMore, kDone, kFailed };

  MultipartParser(std::string_view boundary, MultipartLimits limits = {});

  // Takes the next piece of the body.
  Status feed(std::string_view data);
  // The body has ended.
  Status finish();
  Status status() const { return status_; }
  // Whether taking `more` bytes may move a file kept in memory to the temporary file, which
  // writes all of it there at once.
  bool mayMoveToTempFile(std::size_t more) const;
  // Frees the memory of a file that moved to the temporary file, which the move keeps for the
  // caller: a thread of the worker pool that unmaps tens of MiB holds what the event loops'
  // page faults need while it waits for a core.
  void freeMoved() { std::string().swap(moved_); }
  // The result once the status is kDone.
  MultipartForm take() { return std::move(form_); }

 private:
  enum class State { kPreamble, kHeaders, kContent, kDone, kFailed };
  enum class PartKind { kSkip, kField, kFile };
  enum class After { kMore, kClose, kLine, kNot };

  Status run(bool eof);
  Status fail();
  After classifyAfter(std::size_t at, std::size_t& lineEnd) const;
  bool headerLine(std::string_view line);
  bool beginContent();
  bool content(std::string_view data);
  bool rawContent(std::string_view data);
  bool endPart();
  void compact();

  std::string delimiter_;
  MultipartLimits limits_;
  State state_ = State::kPreamble;
  Status status_ = Status::kMore;
  std::string buf_;
  std::size_t start_ = 0;  // consumed bytes at the front of buf_
  std::int64_t fed_ = 0;   // body bytes taken so far
  std::size_t scan_ = 0;   // where the next search starts, relative to start_

  std::size_t parts_ = 0;
  std::int64_t budgetLeft_;
  std::int64_t memoryLeft_;
  std::size_t headerFieldsLeft_;

  // The part being read.
  std::vector<http::Headers::Field> fields_;
  std::int64_t headerBytes_ = 0;
  PartKind kind_ = PartKind::kSkip;
  bool quotedPrintable_ = false;
  detail::QuotedPrintableDecoder qp_;
  std::string name_;
  std::string value_;
  FormFile file_;
  std::int64_t fileFixedCost_ = 0;

  MultipartForm form_;
  std::string moved_;  // the memory of a file that moved to the temporary file
};

// Reads a multipart/form-data body to its closing delimiter in bounded pieces. Gives nullopt
// on any failure (a read error too); a temporary file made on the way is then removed. A piece
// that moves a file from memory to the temporary file is parsed on `handOff`, when it is set:
// writing tens of MiB at once holds an event loop for tens of milliseconds.
// `body` must outlive the returned awaitable.
asio::awaitable<std::optional<MultipartForm>> readMultipart(http::BodyReader& body,
                                                            std::string boundary,
                                                            MultipartLimits limits,
                                                            http::HandOff handOff);
inline asio::awaitable<std::optional<MultipartForm>> readMultipart(http::BodyReader& body,
                                                                   std::string boundary,
                                                                   MultipartLimits limits = {}) {
  return readMultipart(body, std::move(boundary), std::move(limits), http::HandOff());
}

}  // namespace web
