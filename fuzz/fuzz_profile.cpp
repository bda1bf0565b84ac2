/*
 * Parses each input as a profile reply into a fresh user record named "nick".
 */
#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY({
  TUserData user("nick");
  jox::ParseUserData(user, reply);
})
