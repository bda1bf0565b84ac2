#pragma once
// Shared bits of the fuzz targets: the reply as a string view, and the failures a parser
// may report for a reply it cannot read (anything else escaping is a finding).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

inline std::string_view AsText(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// What a member could type: the input without control characters but line breaks and tabs.
inline std::string TypedText(const uint8_t* data, std::size_t size) {
  std::string Typed;
  for (char C : AsText(data, size))
    if (static_cast<unsigned char>(C) >= 0x20 || C == '\r' || C == '\n' || C == '\t') Typed += C;
  return Typed;
}

#define JOX_FUZZ_REPLY(body)                                              \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) { \
    std::string_view reply = AsText(data, size);                          \
    try {                                                                 \
      body;                                                               \
    } catch (const EParseException&) {                                    \
    } catch (const EAbort&) {                                             \
    }                                                                     \
    return 0;                                                             \
  }
