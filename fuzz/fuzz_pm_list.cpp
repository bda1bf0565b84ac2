/*
 * Feeds each input to the message-list parser, collecting records into a vector that is then
 * dropped.
 */
#include <vector>

#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY({
  std::vector<jox::TPMListRecord> out;
  jox::ParsePMList(reply, out);
})
