#pragma once
// Thread cache files written by the program's own writer, for the tests and benches of what
// reads the cache back.
#include <string>
#include <vector>

#include "tests/support/ForumFixtures.h"

namespace fixtures {

// "data/f<id>.dat" of the program folder with the posts (texts loaded) in ascending id order.
// Returns the file's path.
std::string WriteCachedThread(const std::string& id, const std::string& forumId, const std::vector<FxPost>& posts);

}  // namespace fixtures
