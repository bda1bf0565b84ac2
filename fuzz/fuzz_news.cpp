/*
 * Feeds each input to the update-result parser, with ids mapped to themselves.
 */
#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY(jox::ParseUpdateResult(reply, [](std::string_view id) { return std::string(id); }))
