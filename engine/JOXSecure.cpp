/*
 * Hashes a value to lower-case hex, scrambles a buffer in place with a pass-phrase-keyed stream
 * cipher, and converts bytes to and from Base64; the functions share no state beyond the constant
 * alphabet.
 */
#include "engine/JOXSecure.h"

#include "platform/Crypto.h"
#include "platform/Exceptions.h"

std::string md5(std::string_view sValue) {
  static const char kHex[] = "0123456789abcdef";
  auto digest = crypto::Md5(sValue);
  std::string out;
  out.reserve(32);
  for (uint8_t b : digest) {
    // High nibble first, so byte 0xA7 gives 'a' then '7'.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

void CryptString(std::string& buf, std::string_view sPass, bool /*bEncrypt*/) {
  // RC4 is its own inverse.
  crypto::Rc4WithPassPhrase(reinterpret_cast<uint8_t*>(buf.data()), buf.size(), sPass);
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}
}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Each three input bytes, and a final partial group, make four characters: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string DecodeBase64(std::string_view sValue, int iLen) {
  // A negative iLen means the whole string; a larger iLen is clipped to its size.
  std::size_t n = iLen < 0 ? sValue.size() : std::min<std::size_t>(sValue.size(), static_cast<std::size_t>(iLen));
  std::string out;
  out.reserve(n / 4 * 3);
  // A trailing group of fewer than four characters is dropped unread.
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v = (valueOf(sValue[i]) << 18) | (valueOf(sValue[i + 1]) << 12) |
                 (valueOf(sValue[i + 2]) << 6) | valueOf(sValue[i + 3]);
    // The first byte of a group is always written: "QQ==" gives 0x410000, so one byte 'A'.
    out.push_back(static_cast<char>(v >> 16));
    if (sValue[i + 2] != '=') out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (sValue[i + 3] != '=') out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

void CheckResult(bool ok, const std::string& msg) {
  if (!ok) throw EAbort(msg);
}
