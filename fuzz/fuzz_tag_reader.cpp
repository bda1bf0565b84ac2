// The tag reader over one string must read the same whatever runs the text arrives in and
// whatever part of it was pushed back; the helpers built on it must not fail.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "engine/JOXParse.h"
#include "tests/support/ChunkedSource.h"

namespace {

using testsupport::TChunkedSource;

// One read of the script: whether it found its tag, and the text gathered (for ReadToNextTag,
// followed by '|' and the tag it found).
struct Step {
  bool ok;
  std::string buf;
};

// A fixed script of reads, the same for every source.
std::vector<Step> Script(TAbstractTextSource& f, uint8_t seed) {
  // "<<x>" opens with a doubled '<', and the last tag holds a NUL byte, which is why its length is
  // given explicitly.
  static const std::string_view kTags[] = {"<|>", "<br>", "<a>", "<b c>", "<<x>", std::string_view("<x\0>", 4)};
  std::vector<Step> out;
  // At most 64 reads, ending early once the source runs dry.
  for (int i = 0; i < 64 && f.HasNext(); ++i) {
    // Seed 0 gives k = 0, 7, 14, 21 and so tags 0, 1, 2, 3; bit 3 of k picks ReadToNextTag, bit 4
    // the last argument of ReadToTag.
    uint8_t k = static_cast<uint8_t>(seed + i * 7);
    std::string_view tag = kTags[k % 6];
    Step s{};
    if (k & 8) {
      std::string t;
      ReadToNextTag(f, s.buf, t);
      s.ok = !t.empty();
      s.buf += "|" + t;
    } else {
      s.ok = ReadToTag(f, tag, s.buf, (k & 16) != 0);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Equal only when both scripts made the same number of reads and each pair agrees on ok and text.
bool Same(const std::vector<Step>& a, const std::vector<Step>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].ok != b[i].ok || a[i].buf != b[i].buf) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte seeds the script, the second sets the chunk length, the rest is the text.
  if (size < 2) return 0;
  const uint8_t seed = data[0];
  // From 1 to 17; data[1] = 20 gives 20 % 17 + 1 = 4.
  const std::size_t chunk = data[1] % 17 + 1;
  std::string_view text = AsText(data + 2, size - 2);

  auto view = TStringTextSource::View(text);
  auto a = Script(*view, seed);
  TChunkedSource chunked(std::string(text), chunk);
  auto b = Script(chunked, seed);
  // For a 10-byte text this holds bytes 3..9, and bytes 0..2 are pushed back in front after an
  // empty push-back; reads must match the plain view's.
  TStringTextSource pushed(text.substr(text.size() / 3));
  pushed.PushBack(text.substr(text.size() / 3, 0));
  pushed.PushBack(text.substr(0, text.size() / 3));
  auto c = Script(pushed, seed);
  // All three sources must give the same script, or the run aborts.
  if (!Same(a, b) || !Same(a, c)) std::abort();

  // ReadFieldTo gives what ExpectTag gives.
  auto v2 = TStringTextSource::View(text);
  // Reads the same text with ReadToTag, whose gathered text must equal the field ReadFieldTo
  // returns.
  TStringTextSource copy(text);
  for (int i = 0; i < 16; ++i) {
    std::string scratch, expected;
    std::string_view field;
    bool ok1 = ReadFieldTo(*v2, "<|>", scratch, field);
    bool ok2 = ReadToTag(copy, "<|>", expected, false);
    if (ok1 != ok2 || field != expected) std::abort();
    // Stops only when a read fails at the end of the text; a failure before the end keeps reading.
    if (!ok1 && !v2->HasNext()) break;
  }

  // A record reader gives what the chain of ReadFieldTo calls gives, over any source.
  for (int kind = 0; kind < 2; ++kind) {
    std::unique_ptr<TAbstractTextSource> f;
    if (kind == 0) f = TStringTextSource::View(text);
    else f = std::make_unique<TChunkedSource>(std::string(text), chunk);
    TStringTextSource ref(text);
    // Three fields, two ended by "<|>" and the last by "<br>"; ref reads them with one ReadFieldTo
    // each.
    TRecordReader rec{"<|>", "<|>", "<br>"};
    for (int r = 0; r < 64; ++r) {
      bool ok = rec.Read(*f);
      bool okRef = true;
      for (std::size_t i = 0; i < 3 && okRef; ++i) {
        std::string scratch;
        std::string_view field;
        okRef = ReadFieldTo(ref, i < 2 ? "<|>" : "<br>", scratch, field);
        // Fields are compared only when the record reader succeeds.
        if (ok && field != rec.Field(i)) std::abort();
      }
      if (ok != okRef) std::abort();
      if (!ok) break;
    }
    auto rest = [](TAbstractTextSource& s) {
      std::string o;
      while (s.HasNext()) o += s.GetNextChar();
      return o;
    };
    // Both sources must then hold the same unread text, so a failed record consumes exactly what
    // the chained reads consumed.
    if (rest(*f) != rest(ref)) std::abort();
  }

  // These helpers run only to catch crashes; their results are not checked.
  std::vector<std::string> list;
  ExtractImagesFromPost(text, list);
  ParseMetaData(text, list);
  ParseURLParams(text, list);
  ParseNewURLParams(text, list);
  (void)RemoveSQLSpan(text);
  std::string s(text);
  ReplaceAll(s, "<br>", "\r\n");
  // No "<br>" may remain after ReplaceAll.
  if (s.find("<br>") != std::string::npos) std::abort();
  return 0;
}
