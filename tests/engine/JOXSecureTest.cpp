#include <gtest/gtest.h>

#include "engine/JOXSecure.h"

TEST(JOXSecure, Md5IsTheStandardDigestInLowerCaseHex) {
  struct Case { std::string in, want; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "43a3f987a7af93811b7682e43ed0752a"},  // cp1251 bytes
  };
  for (auto& c : cases) EXPECT_EQ(md5(c.in), c.want) << c.in;
  // The digest is over the raw bytes: cp1251 and UTF-8 of the same word differ.
  EXPECT_NE(md5("\xCF\xF0\xE8\xE2\xE5\xF2"), md5("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"));
}

TEST(JOXSecure, Base64) {
  struct Case { std::string bytes, text; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xFF\xFE", 3), "AP/+"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes) << c.text;
  }
  // Only whole groups within the given length are decoded.
  EXPECT_EQ(DecodeBase64("Zm9vYmFy", 6), "foo");
  EXPECT_EQ(DecodeBase64("Zm9"), "");
  // Characters outside the alphabet count as 0.
  EXPECT_EQ(DecodeBase64("Zm9*"), "fo@");  // the last 6 bits are 0
}

// Golden bytes: RC4 keyed by the first 16 bytes of the pass phrase's SHA-1. Stored proxy
// passwords depend on this derivation; a change must fail here, not in users' ini files.
TEST(JOXSecure, ScrambleGoldenBytes) {
  std::string buf = "\xEF\xE0\xF0\xEE\xEB\xFC secret";  // cp1251 "пароль secret"
  CryptString(buf, "pass phrase", true);
  EXPECT_EQ(buf, "\x08\x32\x5b\xc6\xcc\x0e\x23\x97\x96\x6e\x33\x6f\x59");
  CryptString(buf, "pass phrase", false);
  EXPECT_EQ(buf, "\xEF\xE0\xF0\xEE\xEB\xFC secret");
  std::string empty;
  CryptString(empty, "pass phrase", true);
  EXPECT_EQ(empty, "");
}

TEST(JOXSecure, ScrambleRoundTrips) {
  std::string secret = "\xEF\xE0\xF0\xEE\xEB\xFC secret";
  std::string buf = secret;
  CryptString(buf, "pass phrase", true);
  EXPECT_NE(buf, secret);
  EXPECT_EQ(buf.size(), secret.size());
  std::string other = buf;
  CryptString(other, "another phrase", false);
  EXPECT_NE(other, secret);
  CryptString(buf, "pass phrase", false);
  EXPECT_EQ(buf, secret);
}
