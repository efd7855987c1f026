/*
 * Parses a multipart body, chunk by chunk, into fields and files. readMultipart passes each chunk
 * to feed, which appends it to buf_ and lets run go as far as the bytes allow: preamble, then
 * headers and content of each part, until the closing delimiter or a failure. beginContent decides
 * what a part is, content undoes quoted-printable, rawContent stores the bytes, and endPart
 * charges the part to the budget and adds it to form_. start_ marks where unparsed bytes begin,
 * and scan_, counted from start_, where the next search does. Failure is final.
 */
#include "web/multipart.hpp"

#include <asio/error.hpp>
#include <set>
#include <span>
#include <system_error>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/token.hpp"
#include "web/header_params.hpp"

namespace web {

namespace {

// Blanks after a delimiter that we are willing to hold while waiting for its line end.
constexpr std::size_t kMaxPadding = 1024;
// Quoted-printable bytes held while waiting to see whether a line end follows: a "=" and the
// blanks after it, or blanks alone. Encoded lines are at most 76 bytes, so this is generous.
constexpr std::size_t kMaxHeldBlanks = 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// Signed, so that sizes can be compared with the remaining allowances without mixing signed and
// unsigned.
std::int64_t sizeOf(std::size_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

namespace detail {

// What cannot be decided yet is held in the members between calls, so a sequence cut by a chunk
// border decodes the same: "a=3" followed by "D" gives "a" and then "=".
void QuotedPrintableDecoder::decode(std::string_view in, std::string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    // hex_ is set only while equals_ is, and cr_ only while equals_ is set or blanks are held, so
    // these two tests cover everything held.
    if (!equals_ && blanks_.empty()) {
      // Nothing held: text up to the next "=" or blank goes out as it is.
      std::size_t j = i;
      while (j < in.size() && in[j] != '=' && !util::isBlank(in[j])) ++j;
      if (j > i) {
        out.append(in, i, j - i);
        longRun_ = false;
        i = j;
        if (i == in.size()) break;
      }
    }
    step(in[i++], out);
  }
}

// Leaves longRun_ alone, because that flag concerns blanks already written out, not held ones.
void QuotedPrintableDecoder::clear() {
  equals_ = false;
  hex_ = 0;
  blanks_.clear();
  cr_ = false;
}

// Writes the held bytes in the order they came in, which turns an unfinished escape back into
// plain text.
void QuotedPrintableDecoder::release(std::string& out) {
  if (equals_) out.push_back('=');
  if (hex_) out.push_back(hex_);
  out += blanks_;
  if (cr_) out.push_back('\r');
  clear();
}

void QuotedPrintableDecoder::lineEnd(std::string_view eol, std::string& out) {
  // After "=" the line end is a soft break and goes with it; else the trailing blanks go.
  const bool soft = equals_;
  clear();
  if (!soft) out += eol;
}

void QuotedPrintableDecoder::step(char c, std::string& out) {
  if (hex_) {
    if (util::hexValue(c) >= 0) {
      out.push_back(static_cast<char>(util::hexValue(hex_) * 16 + util::hexValue(c)));
      clear();
      return;
    }
    // No second hex digit came, so "=4z" comes out unchanged: "=4" here, and "z" by the code
    // below, which treats c as a fresh byte.
    release(out);
  } else if (cr_) {
    if (c == '\n') {
      lineEnd("\r\n", out);
      return;
    }
    release(out);  // a lone CR ends no line, so the blanks before it are text
  }
  if (util::isBlank(c)) {
    if (longRun_) {
      out.push_back(c);
    } else if (blanks_.size() + (equals_ ? 1 : 0) < kMaxHeldBlanks) {
      blanks_.push_back(c);
    } else {
      // The hold is full, so the run is given up as text. longRun_ then lets its remaining blanks
      // straight through, even those before a line end, instead of filling the hold again.
      release(out);
      out.push_back(c);
      longRun_ = true;
    }
    return;
  }
  longRun_ = false;
  switch (c) {
    case '\n':
      lineEnd("\n", out);
      return;
    case '\r':
      // With nothing held, a line end is copied as it stands and the CR can go out at once.
      // Otherwise the next byte must show whether the held bytes end a line.
      if (equals_ || !blanks_.empty())
        cr_ = true;
      else
        out.push_back(c);
      return;
    case '=':
      // An earlier "=" still held turns out to be text: "==41" gives "=A".
      release(out);
      equals_ = true;
      return;
    default:
      // The digit must follow the "=" directly. In "= 41" a blank is held by now, so all of it
      // comes out as text.
      if (equals_ && blanks_.empty() && util::hexValue(c) >= 0) {
        hex_ = c;
        return;
      }
      release(out);
      out.push_back(c);
  }
}

void QuotedPrintableDecoder::finish(std::string& out) {
  // A held "=" with only blanks is a soft break, and blanks at the end go; a CR ends no line.
  if (hex_ || cr_) release(out);
  clear();
  longRun_ = false;
}

}  // namespace detail

MultipartParser::MultipartParser(std::string_view boundary, MultipartLimits limits)
    : delimiter_("\r\n--" + std::string(boundary)),
      limits_(std::move(limits)),
      budgetLeft_(limits_.budget),
      memoryLeft_(limits_.maxFileMemory),
      headerFieldsLeft_(limits_.maxHeaderFields) {
  // The first delimiter may open the body; a line end in front lets one search find them all.
  buf_ = "\r\n";
  // With an empty boundary the delimiter would be just a line end and two dashes, which ordinary
  // content can hold.
  if (boundary.empty()) fail();
}

MultipartParser::Status MultipartParser::feed(std::string_view data) {
  if (status_ != Status::kMore) return status_;
  // Done before run makes views into buf_, and it keeps the buffer down to the undecided bytes
  // plus the new data.
  compact();
  buf_.append(data);
  fed_ += sizeOf(data.size());
  return run(false);
}

MultipartParser::Status MultipartParser::finish() {
  if (status_ != Status::kMore) return status_;
  return run(true);
}

// run has to return straight after calling this, since its view points into the buffer cleared
// here.
MultipartParser::Status MultipartParser::fail() {
  state_ = State::kFailed;
  status_ = Status::kFailed;
  form_ = MultipartForm();  // drops every value and removes the temporary file
  file_ = FormFile();
  value_.clear();
  buf_.clear();
  start_ = scan_ = 0;
  return status_;
}

// scan_ needs no change, as it counts from start_ and not from the front of buf_.
void MultipartParser::compact() {
  if (start_ == 0) return;
  buf_.erase(0, start_);
  start_ = 0;
}

// Judges the bytes behind a boundary match. For boundary "ab", "--ab" followed by blanks and a
// line end is kLine, "--ab--" is kClose and "--abc" is kNot; kMore means the bytes so far do not
// settle it. lineEnd is set for kLine alone and is an index into buf_, not into the view.
MultipartParser::After MultipartParser::classifyAfter(std::size_t at, std::size_t& lineEnd) const {
  const std::size_t n = buf_.size();
  if (at >= n) return After::kMore;
  if (buf_[at] == '-') {
    if (at + 1 >= n) return After::kMore;
    return buf_[at + 1] == '-' ? After::kClose : After::kNot;
  }
  std::size_t i = at;
  while (i < n && util::isBlank(buf_[i])) ++i;
  if (i >= n) return After::kMore;
  if (buf_[i] == '\n') {
    lineEnd = i + 1;
    return After::kLine;
  }
  if (buf_[i] == '\r') {
    if (i + 1 >= n) return After::kMore;
    if (buf_[i + 1] == '\n') {
      lineEnd = i + 2;
      return After::kLine;
    }
  }
  return After::kNot;
}

MultipartParser::Status MultipartParser::run(bool eof) {
  while (true) {
    std::string_view view(buf_);
    view.remove_prefix(start_);
    switch (state_) {
      case State::kDone:
      case State::kFailed:
        return status_;

      case State::kPreamble:
      case State::kContent: {
        const bool inPart = state_ == State::kContent;
        std::size_t pos = view.find(delimiter_, scan_);
        if (pos == std::string_view::npos) {
          if (eof) return fail();
          // Keep what could still be the start of a delimiter; the rest is content.
          std::size_t keep = delimiter_.size() - 1;
          // For boundary "ab" the delimiter has 6 bytes, so the last 5 stay in the buffer and
          // everything before them is passed on.
          if (view.size() > keep) {
            std::size_t n = view.size() - keep;
            if (inPart && !content(view.substr(0, n))) return fail();
            start_ += n;
          }
          // The kept bytes are fewer than a delimiter, so they must be searched again from their
          // first byte once more data has come.
          scan_ = 0;
          return status_;
        }
        std::size_t lineEnd = 0;
        After after = classifyAfter(start_ + pos + delimiter_.size(), lineEnd);
        if (after == After::kNot) {
          // The boundary text with something else after it is no delimiter line.
          scan_ = pos + 1;
          continue;
        }
        // The content before the match is passed on even if the match itself is still undecided.
        // start_ then stands on the delimiter, and the next feed finds it again at position 0.
        if (pos > 0) {
          if (inPart && !content(view.substr(0, pos))) return fail();
          start_ += pos;
        }
        scan_ = 0;
        if (after == After::kMore) {
          if (eof) return fail();
          // Bounds the wait, since blanks without a line end would otherwise make buf_ grow with
          // every chunk.
          if (buf_.size() - start_ > delimiter_.size() + kMaxPadding) return fail();
          return status_;
        }
        // Must come before the state changes below, as it closes the part whose content has just
        // ended. The first delimiter ends the preamble, where no part is open.
        if (inPart && !endPart()) return fail();
        if (after == After::kClose) {
          // The epilogue is not needed, so the body is not read further.
          state_ = State::kDone;
          status_ = Status::kDone;
          buf_.clear();
          start_ = 0;
          return status_;
        }
        // Assigned and not added, because lineEnd already counts from the front of buf_.
        start_ = lineEnd;
        if (++parts_ > limits_.maxParts) return fail();
        fields_.clear();
        headerBytes_ = 0;
        state_ = State::kHeaders;
        continue;
      }

      case State::kHeaders: {
        std::size_t nl = view.find('\n', scan_);
        if (nl == std::string_view::npos) {
          // An unfinished line counts before its end arrives, so a line that never ends cannot
          // fill the buffer beyond the budget.
          if (headerBytes_ + sizeOf(view.size()) > budgetLeft_) return fail();
          if (eof) return fail();
          // No line feed stands before this point, so the next search looks at new bytes only.
          scan_ = view.size();
          return status_;
        }
        headerBytes_ += sizeOf(nl + 1);
        // Header bytes are held against the budget part by part but not taken from it; endPart
        // does the charging.
        if (headerBytes_ > budgetLeft_) return fail();
        std::string_view line = view.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start_ += nl + 1;
        scan_ = 0;
        if (line.empty()) {
          if (!beginContent()) return fail();
          state_ = State::kContent;
        } else if (!headerLine(line)) {
          return fail();
        }
        continue;
      }
    }
  }
}

bool MultipartParser::headerLine(std::string_view line) {
  // front() is valid because run takes an empty line as the end of the headers and does not pass
  // it on.
  if (util::isBlank(line.front())) {
    // A folded line continues the field before it.
    if (fields_.empty()) return false;
    std::string_view more = util::trimBlanks(line);
    std::string& value = fields_.back().value;
    if (!more.empty()) {
      if (!value.empty()) value.push_back(' ');
      value.append(more);
    }
    return true;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view name = line.substr(0, colon);
  for (char c : name)
    if (!util::isMimeTokenChar(c)) return false;
  // Every part is held to what is left of this allowance, but only file parts, which keep their
  // headers, use it up in beginContent.
  if (fields_.size() + 1 > headerFieldsLeft_) return false;
  fields_.push_back({std::string(name), std::string(util::trimBlanks(line.substr(colon + 1)))});
  return true;
}

bool MultipartParser::beginContent() {
  http::Headers headers;
  for (http::Headers::Field& f : fields_) headers.add(std::move(f.name), std::move(f.value));
  const std::size_t fieldCount = fields_.size();
  fields_.clear();

  const std::string* cte = headers.find("Content-Transfer-Encoding");
  // Content in another transfer encoding, base64 included, is stored as it came.
  quotedPrintable_ = cte && http::equalsIgnoreCase(util::trimBlanks(*cte), "quoted-printable");
  qp_ = detail::QuotedPrintableDecoder();

  // A part without a usable form-data disposition stays kSkip: its content is read past and
  // dropped. An empty file name does not make a file, so such a part becomes a field if it has a
  // name.
  kind_ = PartKind::kSkip;
  name_.clear();
  value_.clear();
  const std::string* cd = headers.find("Content-Disposition");
  std::optional<HeaderValue> disposition;
  if (cd) disposition = parseHeaderValue(*cd);
  if (disposition && disposition->value == "form-data") {
    const std::string* name = disposition->param("name");
    const std::string* fileName = disposition->param("filename");
    if (name) name_ = *name;
    if (fileName && !fileName->empty()) {
      kind_ = PartKind::kFile;
      file_ = FormFile();
      file_.fieldName = name_;
      file_.fileName = *fileName;
    } else if (!name_.empty()) {
      kind_ = PartKind::kField;
    }
  }
  if (kind_ != PartKind::kFile) return true;

  // Fixed amounts are charged besides the bytes, so many tiny parts use up the budget too. Take
  // name "a" and the single header Content-Disposition (19 bytes) with a 33-byte value: headerCost
  // is 400 + 19 + 200 + 33 = 652, and the fixed cost is 1 + 500 + 652 = 1153. A repeated header
  // name adds only its value.
  std::int64_t headerCost = 400;
  std::set<std::string> seen;
  for (const http::Headers::Field& f : headers) {
    if (seen.insert(util::toLowerAscii(f.name)).second) headerCost += sizeOf(f.name.size()) + 200;
    headerCost += sizeOf(f.value.size());
  }
  fileFixedCost_ = sizeOf(name_.size()) + 500 + headerCost;
  // Tested before any content is stored; the amount itself is taken off in endPart.
  if (fileFixedCost_ > budgetLeft_) return false;
  // Cannot drop below zero, because headerLine refused any field beyond the allowance.
  headerFieldsLeft_ -= fieldCount;
  file_.headers = std::move(headers);
  return true;
}

bool MultipartParser::content(std::string_view data) {
  if (!quotedPrintable_ || kind_ == PartKind::kSkip) return rawContent(data);
  std::string decoded;
  qp_.decode(data, decoded);
  return rawContent(decoded);
}

bool MultipartParser::rawContent(std::string_view data) {
  switch (kind_) {
    case PartKind::kSkip:
      return true;
    case PartKind::kField:
      value_.append(data);
      // The same sum that endPart charges, tested as the value grows, so a field that is too large
      // fails without being collected whole.
      return sizeOf(name_.size() + value_.size()) + 200 <= budgetLeft_;
    case PartKind::kFile:
      if (!file_.inTempFile) {
        if (sizeOf(file_.content.size() + data.size()) <= memoryLeft_) {
          // The rest of the file is at most the rest of the body: what was fed and not parsed
          // yet (`data` among it, or decoded from it), and what is still to come.
          if (file_.content.empty() && limits_.bodyLength > 0) {
            const std::int64_t rest = limits_.bodyLength - fed_ + sizeOf(buf_.size() - start_);
            file_.content.reserve(static_cast<std::size_t>(std::min(rest, memoryLeft_)));
          }
          file_.content.append(data);
          return true;
        }
        // Too large for what is left of memory: the whole file moves to the temporary file.
        if (!form_.tempFile) form_.tempFile = TempFile::create(limits_.tempDir);
        if (!form_.tempFile) return false;
        file_.inTempFile = true;
        // Read before the append, so it is where this file begins. Large files of one body share
        // the temporary file, and as parts come one after another, the bytes of each lie in one
        // piece.
        file_.offset = form_.tempFile->size();
        if (!form_.tempFile->append(file_.content)) return false;
        file_.size = sizeOf(file_.content.size());
        // Handed to moved_ instead of being freed here, since this may run inside a handOff job;
        // readMultipart calls freeMoved once the job is over.
        moved_ = std::move(file_.content);
        file_.content = std::string();
      }
      if (!form_.tempFile->append(data)) return false;
      file_.size += sizeOf(data.size());
      return true;
  }
  return false;
}

bool MultipartParser::endPart() {
  if (quotedPrintable_ && kind_ != PartKind::kSkip) {
    std::string rest;
    qp_.finish(rest);
    // Bytes the decoder still held belong to the content, as when a part ends in "=4". They take
    // the usual way through rawContent, so the limits apply to them and a file may still move to
    // the temporary file.
    if (!rest.empty() && !rawContent(rest)) return false;
  }
  switch (kind_) {
    case PartKind::kSkip:
      break;
    case PartKind::kField: {
      std::int64_t cost = sizeOf(name_.size() + value_.size()) + 200;
      // A field without content did not pass through rawContent, so this can be the first test of
      // its cost.
      if (cost > budgetLeft_) return false;
      budgetLeft_ -= cost;
      form_.fields.emplace_back(std::move(name_), std::move(value_));
      break;
    }
    case PartKind::kFile: {
      std::int64_t cost = fileFixedCost_;
      // Content in memory is charged to memoryLeft_ and to the budget. A file in the temporary
      // file pays its fixed cost alone, and its size was counted as it was written.
      if (!file_.inTempFile) {
        file_.size = sizeOf(file_.content.size());
        memoryLeft_ -= file_.size;
        cost += file_.size;
      }
      if (cost > budgetLeft_) return false;
      budgetLeft_ -= cost;
      form_.files.push_back(std::move(file_));
      file_ = FormFile();
      break;
    }
  }
  kind_ = PartKind::kSkip;
  name_.clear();
  value_.clear();
  return true;
}

// Estimates, before a feed of `more` bytes, whether the current file may outgrow memory. It counts
// every unparsed byte as content of that file, so it can be true although a delimiter comes first
// and nothing moves. A file whose headers are not parsed yet does not count.
bool MultipartParser::mayMoveToTempFile(std::size_t more) const {
  return state_ == State::kContent && kind_ == PartKind::kFile && !file_.inTempFile &&
         sizeOf(file_.content.size() + (buf_.size() - start_) + more) > memoryLeft_;
}

asio::awaitable<std::optional<MultipartForm>> readMultipart(http::BodyReader& body,
                                                            std::string boundary,
                                                            MultipartLimits limits,
                                                            http::HandOff handOff) {
  MultipartParser parser(boundary, std::move(limits));
  std::vector<char> chunk(kReadChunk);
  // An empty boundary has already failed in the constructor, so the body is not read at all then.
  while (parser.status() == MultipartParser::Status::kMore) {
    std::error_code ec;
    std::size_t n = co_await body.read(std::span<char>(chunk), ec);
    if (ec && ec != asio::error::eof) co_return std::nullopt;
    if (n == 0) {
      // At the end of the body run turns anything unfinished into a failure, so the status is no
      // longer kMore and the loop ends.
      parser.finish();
    } else if (handOff && parser.mayMoveToTempFile(n)) {
      // The job refers to parser and chunk in this coroutine's frame, and nothing here uses either
      // until the await returns.
      co_await handOff([&] { parser.feed(std::string_view(chunk.data(), n)); });
    } else {
      parser.feed(std::string_view(chunk.data(), n));
    }
    parser.freeMoved();  // here, not on the pool: see the comment of freeMoved
  }
  if (parser.status() != MultipartParser::Status::kDone) co_return std::nullopt;
  co_return parser.take();
}

}  // namespace web
