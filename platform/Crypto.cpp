/*
 * Computes MD5 and SHA-1 digests of a single buffer through nettle. Also applies RC4 in place,
 * keyed from a pass-phrase hash.
 */
#include "platform/Crypto.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

namespace crypto {

std::array<uint8_t, 16> Md5(std::string_view data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::array<uint8_t, 16> out{};
  md5_digest(&ctx, out.size(), out.data());
  return out;
}

std::array<uint8_t, 20> Sha1(std::string_view data) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::array<uint8_t, 20> out{};
  sha1_digest(&ctx, out.size(), out.data());
  return out;
}

void Rc4WithPassPhrase(uint8_t* buf, std::size_t len, std::string_view passPhrase) {
  auto hash = Sha1(passPhrase);
  arcfour_ctx ctx;
  // Only the first 16 of the 20 SHA-1 bytes form the key. Input and output share buf, so a second
  // call with the same phrase restores the data.
  arcfour_set_key(&ctx, 16, hash.data());
  arcfour_crypt(&ctx, len, buf, buf);
}

}  // namespace crypto
