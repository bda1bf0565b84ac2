/*
 * Parses each input as a thread list and applies every record to one thread.
 */
#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY({
  TThreadData t;
  for (const auto& r : jox::ParseListOfThreads(reply)) jox::ApplyThreadListRecord(r, t);
})
