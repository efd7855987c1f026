/*
 * Guesses a media type from the first bytes of some content by trying tests in a fixed order,
 * where the first match decides. The data is cut to kSniffLength, then goes through the HTML tags,
 * a table of signatures, the mp4 box check, a second table and finally the plain text test. The
 * matchers check lengths before they read, so short or empty input is allowed; empty input ends as
 * plain text. The tables are constant and the matchers keep no state between calls.
 */
#include "web/sniff.hpp"

#include <array>
#include <cstdint>

namespace web {

namespace detail {
namespace {

// The vertical tab (0B) is not among these bytes; matchText() counts it as binary.
bool isLeadingSpace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

// A byte pattern where a mask byte of 00 stands for "any byte" and DF folds ASCII letters
// to upper case; the pattern's length is the number of bytes it needs.
struct Signature {
  std::string_view pattern;
  // A mask must be as long as its pattern, since one index reads both. Where the mask byte is 00
  // the pattern byte must be 00 too, because the masked data byte is compared with it.
  std::string_view mask;  // empty: compare every byte exactly
  bool skipSpace;
  std::string_view type;
};

bool matchSignature(const Signature& sig, std::string_view data) {
  if (sig.skipSpace) {
    std::size_t i = 0;
    while (i < data.size() && isLeadingSpace(static_cast<unsigned char>(data[i]))) ++i;
    // The view is a local copy, so the next signature again sees the data from its start.
    data.remove_prefix(i);
  }
  // Has to come before the loop, which reads data at each index of the pattern without a further
  // check.
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    // Unsigned on both sides, so bytes from 80 up compare by value whether or not plain char is
    // signed.
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (!sig.mask.empty()) b &= static_cast<unsigned char>(sig.mask[i]);
    if (b != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// An HTML tag opener: matched after white space, letters in either case, and the byte after
// it must exist and be a space or ">".
bool matchHtml(std::string_view tag, std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && isLeadingSpace(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  // The extra byte is the one that must follow the tag, so "<B" needs at least three bytes after
  // the white space.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(data[k]);
    unsigned char t = static_cast<unsigned char>(tag[k]);
    // Clearing bit 20 turns "a" (61) into "A" (41). It is done only where the tag has a letter,
    // because it would also change other characters: "!" (21) would become 01 and "<!--" could not
    // match.
    if (t >= 'A' && t <= 'Z') b &= 0xDF;
    if (b != t) return false;
  }
  // Keeps a short tag from matching a longer one: "<br>" fails for "<B" because "r" follows, and
  // matches later as "<BR".
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

// Box size, "ftyp", and a compatible brand "mp4" somewhere in the box.
bool matchMp4(std::string_view data) {
  // Twelve bytes hold the size, "ftyp" and the first brand, so the fixed reads below stay inside
  // the data.
  if (data.size() < 12) return false;
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
  };
  // The size is big-endian: 00 00 00 18 gives 24. The lambda goes through unsigned char to avoid
  // sign extension and returns 32 bits, so the shift by 24 cannot overflow a signed int.
  std::uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box has to lie within the data already cut by the caller; a longer one is not
  // recognised.
  if (boxSize % 4 != 0 || boxSize > data.size()) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes each: a box of 24 bytes is checked at offsets 8, 16 and 20. A size of 0
  // passes the test above but never enters this loop.
  for (std::size_t off = 8; off < boxSize; off += 4) {
    if (off == 12) continue;  // the minor version, not a brand
    // Compares three of the four bytes, so "mp41" and "mp42" both count.
    if (off + 3 <= data.size() && data.substr(off, 3) == "mp4") return true;
  }
  return false;
}

// Plain text: no byte after the leading white space is a binary control byte.
bool matchText(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && isLeadingSpace(static_cast<unsigned char>(data[i]))) ++i;
  for (; i < data.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    // Tab, line feed, form feed, carriage return and escape (1B) are allowed, and so is everything
    // from 20 up. Bytes from 80 up pass without a check that they form valid UTF-8.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F))
      return false;
  }
  return true;
}

using namespace std::string_view_literals;

// Letters must be upper case here, since matchHtml() folds the data only where the tag has one
// from A to Z. All entries give the same type, so their order does not affect the result.
constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                        "<HTML",
                                                        "<HEAD",
                                                        "<SCRIPT",
                                                        "<IFRAME",
                                                        "<H1",
                                                        "<DIV",
                                                        "<FONT",
                                                        "<TABLE",
                                                        "<A",
                                                        "<STYLE",
                                                        "<TITLE",
                                                        "<B",
                                                        "<BODY",
                                                        "<BR",
                                                        "<P",
                                                        "<!--"};

// The charset is fixed text; it is not detected from the data.
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// Every byte pattern after the HTML tags, in order; mp4 and plain text are checked in code
// at their places (between "WAVE" and webm, and last).
const Signature kBeforeMp4[] = {
    {"<?xml", "", true, "text/xml; charset=utf-8"},
    {"%PDF-", "", false, "application/pdf"},
    {"%!PS-Adobe-", "", false, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "", false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "", false, "image/x-icon"},
    {"BM", "", false, "image/bmp"},
    {"GIF87a", "", false, "image/gif"},
    {"GIF89a", "", false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "", false, "image/png"},
    {"\xFF\xD8\xFF"sv, "", false, "image/jpeg"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {"ID3", "", false, "audio/mpeg"},
    {"OggS\x00"sv, "", false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "", false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
};

// The sv suffix keeps the full length of literals that contain 00 bytes; a view made from a plain
// pointer would end at the first one. "asm" is a separate literal because its "a" would otherwise
// be read as another digit of the hex escape before it.
const Signature kAfterMp4[] = {
    {"\x1A\x45\xDF\xA3"sv, "", false, "video/webm"},
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "", false, "font/ttf"},
    {"OTTO", "", false, "font/otf"},
    {"ttcf", "", false, "font/collection"},
    {"wOFF", "", false, "font/woff"},
    {"wOF2", "", false, "font/woff2"},
    {"\x1F\x8B\x08"sv, "", false, "application/x-gzip"},
    {"PK\x03\x04"sv, "", false, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "", false, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "", false, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     "", false, "application/wasm"},
};

}  // namespace
}  // namespace detail

// The returned view refers to a string literal, not to `data`, so it stays valid after the data is
// gone.
std::string_view sniffContentType(std::string_view data) {
  // Applies to every test: a control byte beyond the limit does not stop content from counting as
  // text.
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  for (std::string_view tag : detail::kHtmlTags)
    if (detail::matchHtml(tag, data)) return detail::kHtmlType;
  for (const detail::Signature& sig : detail::kBeforeMp4)
    if (detail::matchSignature(sig, data)) return sig.type;
  if (detail::matchMp4(data)) return "video/mp4";
  for (const detail::Signature& sig : detail::kAfterMp4)
    if (detail::matchSignature(sig, data)) return sig.type;
  // Must stay last among the tests, because many signatures are themselves printable: "%PDF-1.7"
  // would pass as plain text.
  if (detail::matchText(data)) return "text/plain; charset=utf-8";
  // Reached when no signature fits and a binary control byte was found, as with the bytes 01 02.
  return "application/octet-stream";
}

}  // namespace web
