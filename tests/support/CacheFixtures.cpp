/*
 * Builds a thread in memory through the program's TThreadDataSource, fills it post by post from
 * the fixtures, marks it modified and saves it with the program's own writer, so readers get a
 * real cache file; returns its storage name.
 */
#include "tests/support/CacheFixtures.h"

#include "engine/JOXTypes.h"
#include "engine/ThreadDataSource.h"

namespace fixtures {

std::string WriteCachedThread(const std::string& id, const std::string& forumId, const std::vector<FxPost>& posts) {
  TThreadDataSource ds(id, nullptr);
  ds.SetForumID(forumId);
  for (const FxPost& fx : posts) {
    TPostData p;
    p.SetPostID(fx.id);
    p.SetTitle(fx.title);
    p.SetAuthor(fx.author);
    p.SetAuthorId(fx.authorId);
    p.SetTimeStamp(fx.timeStamp);
    p.SetAttachID(fx.attachId);
    if (!fx.text.empty()) p.SetContent(fx.text);
    ds.AddPostData(p);  // a whole copy: author id, text and state
  }
  ds.SetIsModified(true);
  ds.SaveThread();
  return ds.ThreadStorageName();
}

}  // namespace fixtures
