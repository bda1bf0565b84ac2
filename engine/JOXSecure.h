#pragma once
// The posting key's digest, the scrambler for the stored proxy password, and Base64.
#include <cstdint>
#include <string>
#include <string_view>

// MD5 of the bytes as 32 lower-case hexadecimal characters.
std::string md5(std::string_view sValue);

// Scrambles (bEncrypt) or unscrambles the bytes in place with RC4 keyed by the pass phrase.
// The length does not change for RC4.
void CryptString(std::string& buf, std::string_view sPass, bool bEncrypt);

std::string EncodeBase64(std::string_view bytes);
// Decodes the whole groups of four within the first iLen characters (all when iLen < 0).
// Characters outside the alphabet, '=' included, count as 0; '=' in the third or fourth
// place ends the group early.
std::string DecodeBase64(std::string_view sValue, int iLen = -1);

// Raises EAbort with msg when ok is false.
void CheckResult(bool ok, const std::string& msg);
