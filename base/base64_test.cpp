/*
 * Checks that encoding and decoding undo each other in both alphabets, with and without padding,
 * and that decoding refuses near misses.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace kivo::base64 {
namespace {

TEST(Base64, RoundTripsInEveryForm) {
  for (std::string in : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                         std::string("\xfb\xff\xfe", 3)}) {
    for (auto a : {Alphabet::Standard, Alphabet::Url})
      for (bool pad : {true, false}) EXPECT_EQ(decode(encode(in, a, pad), a, pad).value(), in);
  }
  // 0xFB 0xFF splits into 62, 63 and 60; the first two are the places where the alphabets differ.
  EXPECT_EQ(encode("\xfb\xff", Alphabet::Standard), "+/8=");
  EXPECT_EQ(encode("\xfb\xff", Alphabet::Url, false), "-_8");
}

TEST(Base64, EncodesTheStandardVectorsAndAppendsBehindWhatIsThere) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [in, want] : vectors) {
    EXPECT_EQ(encode(in), want) << in;
    std::string out = "data:";
    append(out, in);
    EXPECT_EQ(out, std::string("data:") + want) << in;
  }
}

TEST(Base64, StrictDecodingRefuses) {
  // In order: two wrong lengths, '=' before data, a lone character, a space, stray bits, and the
  // other alphabet's characters.
  const char* bad[] = {"Zm9", "Zm9v=", "Zm=v", "Z", "Zm 9v", "Zh==" /* stray bits */, "-_8="};
  for (const char* b : bad) EXPECT_FALSE(decode(b, Alphabet::Standard, true)) << b;
  // Without padding '=' is just a character outside the alphabet.
  EXPECT_FALSE(decode("Zm8=", Alphabet::Standard, false));
}

}  // namespace
}  // namespace kivo::base64
