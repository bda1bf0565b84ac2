#pragma once
// A text source for the tag reader that hands its text out in runs of a fixed length, so
// that every chunk edge gets crossed. Shared by the parser tests and the fuzz target.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "engine/JOXParse.h"

namespace testsupport {

class TChunkedSource : public TAbstractTextSource {
 public:
  TChunkedSource(std::string s, std::size_t chunk) : fText(std::move(s)), fChunk(chunk ? chunk : 1) {}

 protected:
  std::string_view NextChunk() override {
    std::string_view r = std::string_view(fText).substr(fPos, fChunk);
    fPos += r.size();
    return r;
  }

 private:
  std::string fText;
  std::size_t fChunk;
  std::size_t fPos = 0;
};

}  // namespace testsupport
