/*
 * Feeds each input to the folder parser; only parse failures and aborts are caught.
 */
#include "FuzzCommon.h"
#include "engine/JOXProtocol.h"
JOX_FUZZ_REPLY(jox::ParseFolders(reply))
