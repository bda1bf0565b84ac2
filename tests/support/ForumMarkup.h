#pragma once
// The forum's rendering of a message written in its markup, as the sample forum stores and
// serves posts: bold and the like as HTML tags, quotes, code and spoilers between the
// forum's comment markers, sizes and colours as styled spans, smileys as pictures between
// "<!--emo&CODE-->" and "<!--endemo-->". Tags that are not closed, not known or carry a
// value the forum does not accept stay as typed. Text is cp1251; the result is cp1251 HTML.
#include <string>
#include <string_view>

#include "engine/JOXMarkup.h"

namespace fixtures {

// smileyUrl: the address of the folder holding the smiley pictures, ending in '/'.
std::string RenderForumMarkup(std::string_view markup, std::string_view smileyUrl);

// The sample forum's smileys as the engine's dictionary while it lives.
class SampleSmileysInUse {
 public:
  SampleSmileysInUse();
  ~SampleSmileysInUse();
  SampleSmileysInUse(const SampleSmileysInUse&) = delete;
  SampleSmileysInUse& operator=(const SampleSmileysInUse&) = delete;

 private:
  TParserDictionary fDict{false};
  TParserDictionary* fBefore;
};

}  // namespace fixtures
