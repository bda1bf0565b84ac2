#pragma once
// Hashes and the stream cipher the program needs (MD5 for the posting key, SHA-1 and RC4
// for scrambling a stored password), over nettle.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

std::array<uint8_t, 16> Md5(std::string_view data);
std::array<uint8_t, 20> Sha1(std::string_view data);
// RC4 with the 128-bit key taken from the SHA-1 hash of the pass phrase (its first 16 bytes).
// The same call scrambles and unscrambles.
void Rc4WithPassPhrase(uint8_t* buf, std::size_t len, std::string_view passPhrase);

}  // namespace crypto
