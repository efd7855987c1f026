/*
 * Checks the chunked body decoder on literal bytes: the data it gives out, the input it takes, and
 * whether it ends done or failed. The main table cuts each input in two at every position and
 * offers output buffers of three sizes, so one decoder must carry its state from call to call. The
 * other tests cover the count of framing bytes, the size-line limit, the stop before a following
 * request, and data read around the decoder.
 */
#include "http/chunked.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Outcome {
  bool done = false;
  bool failed = false;
  std::string body;
  std::size_t consumed = 0;
};

// Decodes `in` handed over in two pieces split at `split`, through an output buffer of
// `outSize` bytes, as a body reader would.
Outcome decodeSplit(std::string_view in, std::size_t split, std::size_t outSize) {
  http::ChunkedDecoder d;
  Outcome o;
  char out[64];
  std::string_view pieces[] = {in.substr(0, split), in.substr(split)};
  for (std::string_view piece : pieces) {
    // A call may stop with input left because the output is full: with `outSize` 1, ten data bytes
    // need at least ten calls.
    while (!d.done() && !d.failed()) {
      auto step = d.decode(piece, std::span<char>(out, outSize));
      o.body.append(out, step.produced);
      o.consumed += step.consumed;
      piece.remove_prefix(step.consumed);
      // Without this break a used-up piece, such as the empty first one at split 0, would spin
      // here, since neither done nor failed would turn true.
      if (step.consumed == 0 && step.produced == 0) break;
    }
  }
  o.done = d.done();
  o.failed = d.failed();
  return o;
}

TEST(ChunkedDecoder, Table) {
  struct Case {
    const char* name;
    std::string in;
    bool ok;  // a complete, well-formed body
    std::string body;
  };
  // A refused body still gives the data decoded before the error: in "data too long" the x comes
  // out, then the y stands where a CRLF must. The overflowing size is 2^63.
  const Case cases[] = {
      {"two chunks", "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", true, "abc0123456789"},
      {"empty body", "0\r\n\r\n", true, ""},
      {"extensions ignored", "2;name=value;x\r\nhi\r\n0 ; last\r\n\r\n", true, "hi"},
      {"trailers dropped", "1\r\nx\r\n0\r\nT: 1\r\nU: 2\r\n\r\n", true, "x"},
      {"upper hex, leading zeros", "000F\r\n0123456789abcde\r\n0\r\n\r\n", true, "0123456789abcde"},
      {"no digits", ";x\r\n", false, ""},
      {"bad digit", "g\r\n", false, ""},
      {"bare lf after size", "1\nx\r\n0\r\n\r\n", false, ""},
      {"data too long", "1\r\nxy\r\n0\r\n\r\n", false, "x"},
      {"missing crlf after data", "1\r\nx0\r\n\r\n", false, "x"},
      {"overflowing size", "8000000000000000\r\n", false, ""},
      {"bare lf in trailer", "0\r\nT: 1\n\r\n", false, ""},
      {"long extension", "1;" + std::string(5000, 'e') + "\r\n", false, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t split = 0; split <= c.in.size(); ++split) {
      for (std::size_t outSize : {1u, 7u, 64u}) {
        Outcome o = decodeSplit(c.in, split, outSize);
        EXPECT_EQ(o.done, c.ok) << c.name << " split " << split;
        EXPECT_EQ(o.failed, !c.ok) << c.name << " split " << split;
        EXPECT_EQ(o.body, c.body) << c.name << " split " << split;
        if (c.ok) {
          EXPECT_EQ(o.consumed, c.in.size()) << c.name;
        }
      }
    }
  }
}

// What a reader that throws the body away counts beside the data.
TEST(ChunkedDecoder, CountsFramingBeyondBareSizeLines) {
  struct Case {
    const char* name;
    std::string in;
    // Line ends are not counted: `T: 1` and `Uv: 22` give 4 + 6 = 10. The first sixteen size
    // digits are free, so twenty zeros and a 3 give 21 - 16 = 5.
    std::uint64_t extra;
  };
  const Case cases[] = {
      {"bare size lines", "3\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n", 0},
      {"extension", "3;a=b\r\nabc\r\n0\r\n\r\n", 4},
      {"blank after the size", "3 \r\nabc\r\n0\r\n\r\n", 1},
      {"sixteen digits", std::string(15, '0') + "3\r\nabc\r\n0\r\n\r\n", 0},
      {"padding zeros past sixteen", std::string(20, '0') + "3\r\nabc\r\n0\r\n\r\n", 5},
      {"extension of the last chunk", "0;x\r\n\r\n", 2},
      {"trailer fields", "1\r\nx\r\n0\r\nT: 1\r\nUv: 22\r\n\r\n", 10},
  };
  for (const Case& c : cases) {
    http::ChunkedDecoder d;
    char out[64];
    std::string_view in = c.in;
    while (!in.empty() && !d.done() && !d.failed()) in.remove_prefix(d.decode(in, out).consumed);
    EXPECT_TRUE(d.done()) << c.name;
    EXPECT_EQ(d.extraBytes(), c.extra) << c.name;
  }
}

TEST(ChunkedDecoder, SizeLineLimitIsExact) {
  for (std::size_t ext : {4093u, 4094u}) {  // with "1;" and the CR: 4,096 and 4,097 bytes
    http::ChunkedDecoder d;
    char out[8];
    std::string in = "1;" + std::string(ext, 'e') + "\r\nx\r\n0\r\n\r\n";
    // The body must finish in this one call, so `out` needs room for its single data byte.
    d.decode(in, out);
    EXPECT_EQ(d.done(), ext == 4093u) << ext;
    EXPECT_EQ(d.failed(), ext == 4094u) << ext;
  }
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody) {
  http::ChunkedDecoder d;
  char out[16];
  std::string in = "2\r\nab\r\n0\r\n\r\nGET / HTTP/1.1\r\n";
  auto step = d.decode(in, out);
  EXPECT_TRUE(d.done());
  // The body takes 3 + 4 + 3 + 2 = 12 bytes; the request behind it is left to the caller.
  EXPECT_EQ(step.consumed, in.find("GET"));
  EXPECT_EQ(std::string(out, step.produced), "ab");
}

TEST(ChunkedDecoder, DataCanBeReadAroundIt) {
  http::ChunkedDecoder d;
  char out[4];
  auto step = d.decode("5\r\n", out);
  EXPECT_EQ(step.consumed, 3u);
  EXPECT_EQ(d.dataRemaining(), 5u);
  d.consumeData(5);  // read by the caller straight into its own buffer
  EXPECT_EQ(d.dataRemaining(), 0u);
  d.decode("\r\n0\r\n\r\n", out);
  EXPECT_TRUE(d.done());
}

}  // namespace
