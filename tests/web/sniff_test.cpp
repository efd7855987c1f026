/*
 * Checks sniffContentType(), which guesses a media type from the leading bytes of some data.
 * Tables of samples cover each signature, near misses that must fall back to plain text or binary,
 * the box rules for MP4, and the limit on how many bytes count. Most samples go through check(),
 * which names the failing row.
 */
#include "web/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

using namespace std::string_literals;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

// `data` is a string and not a pointer, because many samples contain zero bytes.
struct Case {
  const char* name;
  std::string data;
  const char* type;
};

void check(const Case& c) { EXPECT_EQ(sniffContentType(c.data), c.type) << c.name; }

TEST(SniffContentType, HtmlTags) {
  const char* tags[] = {"<!DOCTYPE HTML",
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
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    std::string lower = tag;
    // tolower() is undefined for negative values, which a plain char may have, hence the cast.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(sniffContentType(std::string(tag) + ">"), kHtml);
    // Tags match in either case and after leading white space, form feed included.
    EXPECT_EQ(sniffContentType(" \t\r\n\f" + lower + " x"), kHtml);
    // The tag must be followed by a space or ">", and by something at all.
    EXPECT_NE(sniffContentType(std::string(tag)), kHtml);
    // A longer word must not pass for a tag: "<Bx" is not "<B".
    EXPECT_NE(sniffContentType(std::string(tag) + "x"), kHtml);
  }
}

TEST(SniffContentType, EverySignature) {
  // The "s" suffix keeps zero bytes that a plain literal would end at. Some literals are split
  // because a \x escape swallows each hex digit after it: "\x03" followed by "AIFF" would
  // otherwise take in the "A". The font sample places "LP" at offset 34, after 34 filler bytes.
  const Case cases[] = {
      {"xml after space", "  <?xml version", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFx", kText},
      {"icon", "\x00\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00"s, "image/x-icon"},
      {"bmp", "BMxx", "image/bmp"},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a", "image/gif"},
      {"webp", "RIFF\x01\x02\x03\x04WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n", "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"aiff",
       "FORM\x00\x01\x02\x03"
       "AIFF"s,
       "audio/aiff"},
      {"mp3", "ID3\x04", "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
      {"avi",
       "RIFF\x00\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"wave", "RIFF\xff\xff\xff\xffWAVEfmt "s, "audio/wave"},
      {"mp4",
       "\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00isommp41"s,
       "video/mp4"},
      {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"eot", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"ttf", "\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"otf", "OTTO\x00"s, "font/otf"},
      {"ttc", "ttcf\x00"s, "font/collection"},
      {"woff", "wOFF\x00"s, "font/woff"},
      {"woff2", "wOF2\x00"s, "font/woff2"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14"s, "application/zip"},
      {"rar 1.5", "Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
      {"plain text", "hello, world\n", kText},
      {"empty", "", kText},
      {"only white space", " \t\n", kText},
      {"escape and DEL are text", "a\x1B\x7F", kText},
      {"binary control", "ab\x01", kBinary},
      {"vertical tab is binary", "a\x0B", kBinary},
  };
  for (const Case& c : cases) check(c);
}

TEST(SniffContentType, NeedsEveryPosition) {
  // Each sample misses a signature narrowly, and the fallback depends on its bytes: control bytes
  // such as 0x00 or 0x1A make it binary, otherwise it is text. So the PDF mark after a space is
  // text, but the PNG mark after a space is binary. With 33 filler bytes "LP" sits one place too
  // early.
  const Case cases[] = {
      {"utf-16be bom alone is text", "\xFE\xFF", kText},
      {"utf-8 bom alone", "\xEF\xBB\xBF", kText},
      {"riff too short for webp", "RIFF\x00\x00\x00\x00WEBP"s, kBinary},
      {"eot one short", std::string(33, 'a') + "LP", kText},
      {"midi wrong length", "MThd\x00\x00\x00\x07"s, kBinary},
      {"rar 1.5 short", "Rar!\x1A\x07"s, kBinary},
      {"pdf is not after white space", " %PDF-1.7", kText},
      {"png is not after white space", " \x89PNG\r\n\x1A\n", kBinary},
  };
  for (const Case& c : cases) check(c);
}

TEST(SniffContentType, Mp4Box) {
  // The first four bytes are the box size, highest byte first: 0x10 is 16, the length of the first
  // sample. The size must be a multiple of 4 and no larger than the data, so 0x11 fails though all
  // 17 bytes are there, and 0x300, which is 768, fails on length. A brand may stand at offset 8
  // but not at 12, where the format keeps a version number.
  const Case cases[] = {
      {"brand at 8",
       "\x00\x00\x00\x10"
       "ftypmp42\x00\x00\x00\x00"s,
       "video/mp4"},
      {"offset 12 skipped",
       "\x00\x00\x00\x10"
       "ftypisommp4\x00"s,
       kBinary},
      {"box size not a multiple of 4",
       "\x00\x00\x00\x11"
       "ftypmp42\x00\x00\x00\x00\x00"s,
       kBinary},
      {"box larger than data",
       "\x00\x00\x03\x00"
       "ftypmp42\x00\x00\x00\x00"s,
       kBinary},
      {"no ftyp",
       "\x00\x00\x00\x10"
       "moovmp42\x00\x00\x00\x00"s,
       kBinary},
      {"fewer than 12 bytes",
       "\x00\x00\x00\x08"
       "ftyp"s,
       kBinary},
  };
  for (const Case& c : cases) check(c);
}

TEST(SniffContentType, OrderAndLimit) {
  // A signature earlier in the list wins; only the first 512 bytes count.
  EXPECT_EQ(sniffContentType("<html>%PDF-"), kHtml);
  // The control byte is number 513, just past the limit, so it is not seen.
  EXPECT_EQ(sniffContentType(std::string(512, 'a') + "\x01"), kText);
  // One filler byte less makes it number 512, the last one that counts.
  EXPECT_EQ(sniffContentType(std::string(511, 'a') + "\x01"), kBinary);
  // The tag starts after the limit, so only white space is seen, and that is plain text.
  EXPECT_EQ(sniffContentType(std::string(512, ' ') + "<html>"), kText);
}

}  // namespace
}  // namespace web
