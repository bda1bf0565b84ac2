/*
 * Parses each input as a post block, then applies every entry to one post; the predicate answers
 * true for ids of even length.
 */
#include <vector>

#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY({
  std::vector<jox::TBlockPost> out;
  jox::ParsePostBlock(reply, out, [](std::string_view id) { return id.size() % 2 == 0; });
  TPostData post;
  for (const auto& b : out) jox::ApplyBlockPost(b, post);
})
