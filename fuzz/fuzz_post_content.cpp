/*
 * Parses each input as post content and applies it to a post; the first byte's low bit sets the
 * parser's flag.
 */
#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY({
  TPostData post;
  jox::ApplyPostContent(jox::ParsePostContent(reply, !reply.empty() && (reply[0] & 1)), post);
})
