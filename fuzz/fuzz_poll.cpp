/*
 * Parses each input as a poll result, asks each item's percent, then parses it as poll answers.
 */
#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY({
  auto poll = jox::ParsePollResult(reply);
  if (poll)
    for (int i = 0; i < poll->ItemCount(); ++i) (void)poll->Percent(i);
  jox::ParsePollAnswers(reply);
})
