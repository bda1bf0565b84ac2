// The image loader in a temporary program folder against the fake forum, with the manual
// pump as the main loop: what it downloads, what it stores and indexes, what it reads from
// disk, and that names from outside never leave the thread's cache folder.
#include "ui/ImageLoader.h"

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Inet.h"
#include "platform/Stream.h"
#include "tests/support/FakeServer.h"
#include "tests/support/TestUtil.h"
#include "viewer/HtmlPane.h"
#include "viewer/ImgUtil.h"

using namespace std::string_literals;
using testsupport::FakeServer;
using testsupport::Reply;
namespace fs = std::filesystem;

namespace {

// One hand-over seen by the sink: the src it was given, whether a stream came (ok is false for a
// null stream), and the stream's bytes copied out.
struct Inserted {
  std::string src;
  bool ok = false;
  std::string bytes;
  std::size_t requestsSeen = 0;  // server requests at the moment of the hand-over
};

// A stand-in for the viewer widget: the loader reaches it through PaneImageSink.
class FakePane : public QObject {
 public:
  bool InsertImage(const std::string&, TStream*) {
    ++calls;
    return true;
  }
  int calls = 0;
};

// Bytes the loader takes for a picture: a GIF signature, then a tag that tells them apart.
std::string Pic(const std::string& tag) { return "GIF89a" + tag; }

// Copies a whole stream into a string. It sizes the buffer from Size(), rewinds to 0 so an earlier
// read position does not matter, then shrinks the string to the count Read returned, so a short
// read leaves no trailing zero bytes.
std::string Bytes(TStream* s) {
  std::string out(static_cast<std::size_t>(s->Size()), '\0');
  s->SetPosition(0);
  out.resize(s->Read(out.data(), out.size()));
  return out;
}

// Each test gets a temporary program folder with the "prog/" prefix, so fDir lies under fRoot and
// AllFiles reports paths that begin with "prog/".
class ImageLoaderTest : public testsupport::TempProgramDirTest {
 protected:
  ImageLoaderTest() : TempProgramDirTest("jox-imgload", "prog/") {}
  // The smiley and cache folders exist before any loader does. The timeouts are short so failing
  // cases end quickly, and the base URL points at the fake server, which
  // SmileysComeFromTheSmileyFolderWithoutARequest relies on to tell its host's smiley URLs from
  // another host's.
  void SetUp() override {
    TempProgramDirTest::SetUp();
    files::ForceDirectories(fDir + "data/smiles");
    files::ForceDirectories(fDir + "imgCache");
    inet::SetTimeouts(2000, 1000);
    mainUrls.BaseURL = srv.BaseUrl();
  }
  // Order matters: the loader goes first so no callback reaches the fixture, the server stops so
  // held answers end, and the pump runs until no HTTP worker is left before the base TearDown
  // removes the temporary folder.
  void TearDown() override {
    fLoader.reset();
    srv.Stop();
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    TempProgramDirTest::TearDown();
  }

  // Cache folder for thread "12"; the tests expect it to be imgCache/th12/ under the program
  // folder, as GetCacheFolderName confirms in SameFileNameOfAnotherUrlGetsThePostIdAndACounter.
  std::string Folder() const { return TImageLoader::MakeCachePathName("12"); }

  // Records every hand-over into inserts. It copies the bytes during the call, so the record never
  // depends on the stream afterwards, and it samples the server's request count so ordering tests
  // can tell whether the next download had begun.
  TInsertImageHook Sink() {
    return [this](const std::string& src, TStream* s) {
      inserts.push_back({src, s != nullptr, s ? Bytes(s) : std::string(), srv.RequestCount()});
    };
  }

  // Replaces, and so frees, any earlier loader, letting one test build several in turn; status
  // texts are kept in messages in the order they arrive.
  TImageLoader& NewLoader(const std::string& folder) {
    fLoader = std::make_unique<TImageLoader>(Sink(), folder);
    fLoader->OnShowMessage = [this](const std::string& t) { messages.push_back(t); };
    return *fLoader;
  }
  TImageLoader& NewLoader() { return NewLoader(Folder()); }

  // The manual pump is what delivers callbacks here, so this runs it until n hand-overs have
  // arrived or ten seconds pass, and returns false on timeout.
  bool WaitInserts(std::size_t n) {
    return pump.RunUntil([&] { return inserts.size() >= n; }, std::chrono::seconds(10));
  }

  // Missing parent folders are made first, so a test can plant a file at any depth.
  static void Put(const std::string& path, const std::string& bytes) {
    ForcePath(path);
    WriteFileBytes(path, bytes);
  }

  // Every plain file under the temporary root, as paths relative to it.
  std::set<std::string> AllFiles() const {
    // Snapshot of the tree for before-and-after comparisons. Only regular files count, so folders
    // made by ForceDirectories never show up.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(fRoot)) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), fRoot).string());
    }
    return out;
  }

  std::string U(const std::string& path) const { return srv.BaseUrl() + path; }

  dispatch::ManualPump pump;
  FakeServer srv;
  std::unique_ptr<TImageLoader> fLoader;
  std::vector<Inserted> inserts;
  std::vector<std::string> messages;

 private:
};

// ---------------------------------------------------------------- download, store, serve

TEST_F(ImageLoaderTest, DownloadsOnceStoresIndexesThenServesFromDisk) {
  // A NUL and high bytes follow the GIF signature, so any handling that stops at a zero byte or
  // alters bytes would fail the comparison.
  const std::string picture = "GIF89a picture bytes \x01\x02\x00\xff"s;
  srv.Route("GET", "/pics/a.gif", Reply::Text(picture, "image/gif"));
  const std::string url = U("/pics/a.gif");
  {
    TImageLoader& loader = NewLoader();
    // A return equal to WaitStream() is what a request that must be fetched yields. Two posts ask
    // for one URL here, and the single server request counted at the end shows only one download
    // was queued.
    EXPECT_EQ(loader.RequestImage("100", url, false), WaitStream());
    EXPECT_EQ(loader.RequestImage("101", url, false), WaitStream()) << "same URL queued once";
    ASSERT_TRUE(WaitInserts(1));
    EXPECT_EQ(inserts[0].src, url);
    EXPECT_TRUE(inserts[0].ok);
    EXPECT_TRUE(inserts[0].bytes == picture);
    EXPECT_EQ(loader.QueueCount(), 0);
    // Start message with the URL, then completion, then an empty text; the _cp literals put the
    // expected texts in the program's code page.
    EXPECT_EQ(messages, (std::vector<std::string>{std::string("Загружается "_cp) + url,
                                                  std::string("Загрузка завершена."_cp), ""}));
    EXPECT_TRUE(ReadFileBytes(fDir + "imgCache/th12/a.gif") == picture);
    ASSERT_EQ(loader.ImageList().size(), 1u);
    // The index stores names relative to imgCache with a backslash separator, even on this
    // platform.
    EXPECT_EQ(loader.ImageList()[0]->FileName(), "th12\\a.gif");
    // A URL stored once counts as loaded for post "100", though post "101" asked for it too.
    EXPECT_TRUE(loader.IsImageLoaded(url, "100"));

    // Served from disk at once by the same loader.
    TMemoryStream* s = loader.RequestImage("100", url, false);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s, WaitStream());
    EXPECT_TRUE(s->Data() == picture);
  }
  // A fresh loader finds it through the index file.
  TImageLoader& again = NewLoader();
  TMemoryStream* s = again.RequestImage("100", url, false);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s, WaitStream());
  EXPECT_TRUE(s->Data() == picture);
  // Gives any stray download time to happen before the request count is checked.
  pump.RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(srv.RequestCount(), 1u);
  EXPECT_EQ(inserts.size(), 1u);
}

TEST_F(ImageLoaderTest, ForcedRequestDownloadsAgainIntoTheSameFile) {
  srv.Route("GET", "/f/p.png", Reply::Text(Pic("first"), "image/png"));
  TImageLoader& loader = NewLoader();
  EXPECT_EQ(loader.RequestImage("1", U("/f/p.png"), false), WaitStream());
  ASSERT_TRUE(WaitInserts(1));
  // The route changes before the forced request, so the second body proves the forced request
  // reached the network and overwrote p.png instead of adding a numbered copy or a second index
  // entry.
  srv.Route("GET", "/f/p.png", Reply::Text(Pic("second"), "image/png"));
  EXPECT_EQ(loader.RequestImage("1", U("/f/p.png"), true), WaitStream());
  ASSERT_TRUE(WaitInserts(2));
  EXPECT_EQ(inserts[1].bytes, Pic("second"));
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th12/p.png"), Pic("second"));
  EXPECT_EQ(loader.ImageList().size(), 1u);
  EXPECT_FALSE(files::FileExists(fDir + "imgCache/th12/1_1.png"));
}

// The fourth request repeats the first URL while it is still queued, so only three requests reach
// the server and three hand-overs happen.
TEST_F(ImageLoaderTest, QueueIsDrainedInOrderOneRequestAtATime) {
  srv.Route("GET", "/q/1.gif", Reply::Text(Pic("one")));
  srv.Route("GET", "/q/2.gif", Reply::Status(404));
  srv.Route("GET", "/q/3.gif", Reply::Text(Pic("three")));
  TImageLoader& loader = NewLoader();
  for (const char* p : {"/q/1.gif", "/q/2.gif", "/q/3.gif", "/q/1.gif"}) {
    EXPECT_EQ(loader.RequestImage("5", U(p), false), WaitStream());
  }
  ASSERT_TRUE(WaitInserts(3));
  ASSERT_EQ(inserts.size(), 3u);
  const char* order[] = {"/q/1.gif", "/q/2.gif", "/q/3.gif"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inserts[i].src, U(order[i]));
    // The next download starts only after this one was handed over.
    EXPECT_EQ(inserts[i].requestsSeen, static_cast<std::size_t>(i + 1));
  }
  EXPECT_TRUE(inserts[0].ok);
  // The 404 reaches the viewer as a null stream, and the queue still goes on to the third picture.
  EXPECT_FALSE(inserts[1].ok);
  EXPECT_TRUE(inserts[2].ok);
  const auto log = srv.Requests();
  ASSERT_EQ(log.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i].path, order[i]);
  // Only the two pictures that arrived get index entries.
  EXPECT_EQ(loader.ImageList().size(), 2u);
}

// Each case builds a fresh loader for the same URL, with the route replaced first, so no state
// carries over between cases.
TEST_F(ImageLoaderTest, FailedOrCutDownloadStoresNothing) {
  const std::string big(20000, 'x');
  struct Case {
    const char* name;
    Reply reply;
  };
  Reply cut = Reply::Text(big, "image/jpeg");
  // The server stops after 3000 of the 20000 bytes, so the body ends short of its announced
  // length.
  cut.cutAfter = 3000;
  Reply closed;
  closed.closeWithoutAnswer = true;
  const Case cases[] = {
      {"404", Reply::Status(404, "no such picture")},
      {"body cut short", cut},
      {"closed without answer", closed},
      {"empty body", Reply::Text("", "image/gif")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.Route("GET", "/bad.jpg", c.reply);
    inserts.clear();
    messages.clear();
    TImageLoader& loader = NewLoader();
    EXPECT_EQ(loader.RequestImage("9", U("/bad.jpg"), false), WaitStream());
    ASSERT_TRUE(WaitInserts(1));
    EXPECT_FALSE(inserts[0].ok);
    EXPECT_EQ(loader.QueueCount(), 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), std::string("Ошибка при загрузке изображения"_cp));
    EXPECT_TRUE(loader.ImageList().empty());
    EXPECT_FALSE(loader.IsImageLoaded(U("/bad.jpg"), "9"));
    // Every failure comes before anything is stored, so the thread folder is never even created.
    EXPECT_FALSE(fs::exists(fDir + "imgCache/th12")) << "no picture, no index";
    // Not indexed, so asking again queues it again.
    EXPECT_EQ(loader.RequestImage("9", U("/bad.jpg"), false), WaitStream());
    ASSERT_TRUE(WaitInserts(2));
  }
}

// An answer with status 200 that is no picture (the error page of a busy forum or a proxy,
// compressed bytes) is neither stored nor indexed, so it is asked for again later; the
// pictures behind it come.
TEST_F(ImageLoaderTest, ReplyThatIsNoPictureIsNotStoredAndTheNextOneComes) {
  srv.Route("GET", "/p/ok.gif", Reply::Text(Pic("ok"), "image/gif"));
  srv.Route("GET", "/p/busy.gif", Reply::Text("<html><body>Server is busy, try later</body></html>"));
  srv.Route("GET", "/p/packed.jpg",
            Reply::Text("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\xF3\x48\xCD\xC9\xC9\x07\x00"s, "image/jpeg")
                .Header("Content-Encoding", "gzip"));
  srv.Route("GET", "/p/next.png", Reply::Text("\x89PNG\r\n\x1A\nnext"s, "image/png"));
  TImageLoader& loader = NewLoader();
  // A first good picture creates the index, the baseline the rejected answers are compared with.
  loader.RequestImage("5", U("/p/ok.gif"), false);
  ASSERT_TRUE(WaitInserts(1));
  const std::string idx = fDir + "imgCache/th12/ImageList.idx";
  const std::string indexBefore = ReadFileBytes(idx);
  std::vector<std::string> indexAtHandOver;
  // The new sink still records through Sink() and also snapshots the index file at each hand-over,
  // showing the index was unchanged when each rejected answer was handed over.
  loader.SetHtmlView([&](const std::string& src, TStream* s) {
    Sink()(src, s);
    indexAtHandOver.push_back(ReadFileBytes(idx));
  });
  for (const char* p : {"/p/busy.gif", "/p/packed.jpg", "/p/next.png"})
    EXPECT_EQ(loader.RequestImage("5", U(p), false), WaitStream());
  ASSERT_TRUE(WaitInserts(4));
  for (int i : {1, 2}) {
    SCOPED_TRACE(inserts[i].src);
    EXPECT_FALSE(inserts[i].ok);
    // indexAtHandOver starts with the busy answer, the second hand-over, hence i - 1.
    EXPECT_TRUE(indexAtHandOver[i - 1] == indexBefore);
  }
  EXPECT_EQ(inserts[3].src, U("/p/next.png"));
  EXPECT_TRUE(inserts[3].ok);
  // Only the index and the two real pictures exist; no rejected body was written under any name.
  EXPECT_EQ(AllFiles(), (std::set<std::string>{"prog/imgCache/th12/ImageList.idx", "prog/imgCache/th12/ok.gif",
                                               "prog/imgCache/th12/next.png"}));
  // A loader without a sink only reads the index; next.png as the second entry shows entries
  // follow download order.
  TImageLoader reread(nullptr, Folder());
  ASSERT_EQ(reread.ImageList().size(), 2u);
  EXPECT_EQ(reread.ImageList()[1]->Url(), U("/p/next.png"));
  // Not taken for a picture, so asked for again rather than served from the cache.
  EXPECT_FALSE(loader.IsImageLoaded(U("/p/busy.gif"), "5"));
  EXPECT_EQ(loader.RequestImage("5", U("/p/busy.gif"), false), WaitStream());
  ASSERT_TRUE(WaitInserts(5));
  // Five requests in all: ok, busy, packed, next, and busy again.
  EXPECT_EQ(srv.RequestCount(), 5u);
}

// A picture that trickles for ever, or never ends, is given up at its deadline or size cap:
// the viewer keeps its placeholder, nothing is stored, and the pictures behind it come.
TEST_F(ImageLoaderTest, HostilePictureIsGivenUpAndTheNextOneComes) {
  // Lowers the picture limits so that both endless replies are given up well inside the ten
  // seconds WaitInserts allows.
  SetRequestLimits(rkPicture, {1 << 20, 400});
  srv.Route("GET", "/h/slow.jpg", Reply::Endless("\xFF", 5, "image/jpeg"));
  srv.Route("GET", "/h/huge.jpg", Reply::Endless(std::string(65536, '\xFF'), 0, "image/jpeg"));
  srv.Route("GET", "/h/fine.gif", Reply::Text("GIF89a-fine", "image/gif"));
  TImageLoader& loader = NewLoader();
  for (const char* p : {"/h/slow.jpg", "/h/huge.jpg", "/h/fine.gif"})
    EXPECT_EQ(loader.RequestImage("5", U(p), false), WaitStream());
  ASSERT_TRUE(WaitInserts(3));
  EXPECT_EQ(inserts[0].src, U("/h/slow.jpg"));
  EXPECT_FALSE(inserts[0].ok);
  EXPECT_EQ(inserts[1].src, U("/h/huge.jpg"));
  EXPECT_FALSE(inserts[1].ok);
  EXPECT_EQ(inserts[2].src, U("/h/fine.gif"));
  EXPECT_TRUE(inserts[2].ok);
  EXPECT_EQ(inserts[2].bytes, "GIF89a-fine");
  ASSERT_EQ(loader.ImageList().size(), 1u);
  EXPECT_EQ(loader.ImageList()[0]->Url(), U("/h/fine.gif"));
  // Neither abandoned reply left anything on disk, not even a partial file.
  EXPECT_EQ(AllFiles(), (std::set<std::string>{"prog/imgCache/th12/ImageList.idx", "prog/imgCache/th12/fine.gif"}));
}

// A picture server that sends a few bytes a second is given up when a window passes with
// less than its floor, long before the deadline: the other pictures of the post come within
// seconds.
TEST_F(ImageLoaderTest, TricklingPictureIsGivenUpSoonAndTheOthersCome) {
  TRequestLimits limits = GetRequestLimits(rkPicture);  // the program's own floor and deadline
  limits.floorWindowMs = 1000;                          // over a shorter window: a quick test
  SetRequestLimits(rkPicture, limits);
  srv.Route("GET", "/t/slow.jpg", Reply::Endless("\xFF\xD8\xFF\xE0\x00", 200, "image/jpeg"));
  srv.Route("GET", "/t/a.gif", Reply::Text(Pic("a"), "image/gif"));
  srv.Route("GET", "/t/b.gif", Reply::Text(Pic("b"), "image/gif"));
  TImageLoader& loader = NewLoader();
  for (const char* p : {"/t/slow.jpg", "/t/a.gif", "/t/b.gif"})
    EXPECT_EQ(loader.RequestImage("5", U(p), false), WaitStream());
  // Twenty seconds rather than WaitInserts' ten, leaving room for the shortened floor window to
  // pass before the two quick pictures come.
  ASSERT_TRUE(pump.RunUntil([&] { return inserts.size() >= 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(inserts[0].src, U("/t/slow.jpg"));
  EXPECT_FALSE(inserts[0].ok);
  for (int i : {1, 2}) EXPECT_TRUE(inserts[i].ok) << inserts[i].src;
  EXPECT_EQ(AllFiles(), (std::set<std::string>{"prog/imgCache/th12/ImageList.idx", "prog/imgCache/th12/a.gif",
                                               "prog/imgCache/th12/b.gif"}));
}

// ---------------------------------------------------------------- the index file

const std::string kGoldenIndex =
    "\x0F\x00\x00\x00"s "JOX Image Index" "\x01\x00\x00\x00"s "\x02\x00\x00\x00"s
    "\x18\x00\x00\x00"s "http://f.example/x/a.gif" "\x0A\x00\x00\x00"s "th12\\a.gif"
    "\x18\x00\x00\x00"s "http://f.example/y/b.png" "\x0A\x00\x00\x00"s "th12\\b.png";

TEST_F(ImageLoaderTest, IndexFileGoldenBytesAndForeignSignatureOverwritten) {
  // Pictures of the older per-post layout are moved into the thread folder and indexed.
  Put(fDir + "imgCache/Post55/a.gif", "AAA");
  Put(fDir + "imgCache/Post56/b.png", "BBB");
  const std::string idx = fDir + "imgCache/th12/ImageList.idx";
  Put(idx, "\x05\x00\x00\x00OTHER\x01\x00\x00\x00\x01\x00\x00\x00"s);  // someone else's file
  // The foreign index is ignored, so the list starts empty, yet the old per-post file already
  // counts as loaded for post 55.
  TImageLoader& loader = NewLoader();
  EXPECT_TRUE(loader.ImageList().empty());
  EXPECT_TRUE(loader.IsImageLoaded("http://f.example/x/a.gif", "55"));

  TMemoryStream* s = loader.RequestImage("55", "http://f.example/x/a.gif", false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Data(), "AAA");
  s = loader.RequestImage("56", "http://f.example/y/b.png", false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Data(), "BBB");

  // After both moves the index is rewritten from scratch and equals kGoldenIndex byte for byte,
  // entries in request order.
  EXPECT_TRUE(ReadFileBytes(idx) == kGoldenIndex);
  EXPECT_FALSE(files::FileExists(fDir + "imgCache/Post55/a.gif"));
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th12/a.gif"), "AAA");
  // Found through the index now, not under the old name; no request was made.
  s = loader.RequestImage("55", "http://f.example/x/a.gif", false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Data(), "AAA");
  // The whole test works from disk; no request and no hand-over happen.
  EXPECT_EQ(srv.RequestCount(), 0u);
  EXPECT_EQ(inserts.size(), 0u);
}

TEST_F(ImageLoaderTest, TruncatedIndexLoadsTheEntriesBeforeTheBreak) {
  const std::string idx = fDir + "imgCache/th12/ImageList.idx";
  // Summands follow kGoldenIndex: a 27-byte header (four-byte length, 15-character signature, two
  // four-byte fields), then a four-byte length, the 24-character URL, a four-byte length and the
  // 10-character name; the assert checks the second entry has the same shape.
  const std::size_t firstEnd = 27 + 4 + 24 + 4 + 10;
  ASSERT_EQ(kGoldenIndex.size(), firstEnd + 4 + 24 + 4 + 10);
  // Every prefix from empty to full: before firstEnd no entry survives, from firstEnd on one does,
  // and only the complete file gives two, so a cut inside an entry drops just that entry.
  for (std::size_t k = 0; k <= kGoldenIndex.size(); ++k) {
    SCOPED_TRACE(k);
    Put(idx, kGoldenIndex.substr(0, k));
    TImageLoader loader(nullptr, Folder());
    const std::size_t expected = k >= kGoldenIndex.size() ? 2 : k >= firstEnd ? 1 : 0;
    ASSERT_EQ(loader.ImageList().size(), expected);
    if (expected > 0) {
      EXPECT_EQ(loader.ImageList()[0]->Url(), "http://f.example/x/a.gif");
    }
  }
  // A count far beyond the entries that follow, and a negative one.
  std::string big = kGoldenIndex;
  // Offset 23 is the four-byte field that held 2, the count; with 0x7FFFFFFF claimed but only two
  // entries present, loading stops at the end of the data.
  big.replace(23, 4, "\xFF\xFF\xFF\x7F"s);
  Put(idx, big);
  EXPECT_EQ(TImageLoader(nullptr, Folder()).ImageList().size(), 2u);
  std::string negative = kGoldenIndex;
  // All four bytes 0xFF give a negative count, and the test expects no entries at all.
  negative.replace(23, 4, "\xFF\xFF\xFF\xFF"s);
  Put(idx, negative);
  EXPECT_EQ(TImageLoader(nullptr, Folder()).ImageList().size(), 0u);
}

TEST_F(ImageLoaderTest, IndexEntriesResolveOnlyInsideTheFolder) {
  // With images off, refused entries cannot turn into downloads, so the results speak only of the
  // disk.
  LoadImages = false;
  Put(fDir + "JOXReader.ini", "secret settings");
  Put(fDir + "imgCache/th99/x.gif", "other thread");
  Put(fDir + "imgCache/th12/w.gif", "W");
  // Builds one index entry: URL and name, each preceded by its length as four little-endian bytes,
  // the layout of kGoldenIndex.
  auto entry = [](const std::string& url, const std::string& name) {
    auto le = [](std::size_t n) {
      std::string s(4, '\0');
      for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
      return s;
    };
    return le(url.size()) + url + le(name.size()) + name;
  };
  Put(fDir + "imgCache/th12/ImageList.idx",
      "\x0F\x00\x00\x00"s "JOX Image Index" "\x01\x00\x00\x00"s "\x04\x00\x00\x00"s +
          entry("http://h/1.gif", "th12\\..\\..\\JOXReader.ini") +
          entry("http://h/2.gif", "/etc/passwd") + entry("http://h/3.gif", "th99\\x.gif") +
          entry("http://h/w.gif", "C:\\JOX\\imgCache\\th12\\w.gif"));  // written on Windows
  TImageLoader& loader = NewLoader();
  // All four entries load; names are refused when used, not while the index is read.
  EXPECT_EQ(loader.ImageList().size(), 4u);
  // A full path written on another system still resolves to w.gif inside th12.
  TMemoryStream* w = loader.RequestImage("1", "http://h/w.gif", false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Data(), "W");
  // A name climbing out with .., an absolute path and another thread's folder are each refused,
  // both for reading and for IsImageLoaded.
  for (const char* u : {"http://h/1.gif", "http://h/2.gif", "http://h/3.gif"}) {
    SCOPED_TRACE(u);
    EXPECT_EQ(loader.RequestImage("1", u, false), nullptr);
    EXPECT_FALSE(loader.IsImageLoaded(u, "1"));
  }
}

// ---------------------------------------------------------------- smileys and local files

TEST_F(ImageLoaderTest, SmileysComeFromTheSmileyFolderWithoutARequest) {
  Put(fDir + "data/smiles/smile.gif", "SMILE");
  Put(fDir + "JOXReader.ini", "secret settings");
  // Neither the case of the folder name nor a path segment before it matters.
  for (const std::string& url : {U("/emoticons/smile.gif"), U("/forum/EMOTICONS/smile.gif")}) {
    SCOPED_TRACE(url);
    TImageLoader& loader = NewLoader();
    EXPECT_TRUE(TImageLoader::IsSmileURL(url));
    EXPECT_TRUE(loader.IsImageLoaded(url, "1"));
    TMemoryStream* s = loader.RequestImage("1", url, false);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s, WaitStream());
    EXPECT_EQ(s->Data(), "SMILE");
  }
  // The same path on another host is no smiley.
  EXPECT_FALSE(TImageLoader::IsSmileURL("http://elsewhere.example/emoticons/smile.gif"));
  // Names that climb out of the smiley folder are not smileys on disk.
  LoadImages = false;
  TImageLoader& loader = NewLoader();
  EXPECT_EQ(TImageLoader::MakeSmileName(U("/emoticons/../../JOXReader.ini")), "");
  EXPECT_EQ(loader.RequestImage("1", U("/emoticons/../../JOXReader.ini"), false), nullptr);
  EXPECT_EQ(loader.RequestImage("1", U("/emoticons/..\\..\\JOXReader.ini"), false), nullptr);
  pump.RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST_F(ImageLoaderTest, AnswersWithoutNetwork) {
  Put(fDir + "data/smiles/bar.gif", "BAR");
  // Lies in the temporary root, just outside the program folder, to check that paths leaving it
  // are refused.
  Put(fRoot + "outside.gif", "OUTSIDE");
  LoadImages = false;
  TImageLoader& loader = NewLoader();
  struct Case {
    std::string src;
    const char* expected;  // the bytes, or nullptr for no answer
  };
  const Case cases[] = {
      {U("/new.gif"), nullptr},  // images off: no download, no queue
      {"ftp://f.example/a.gif", nullptr},
      {"data\\smiles\\bar.gif", "BAR"},
      {fDir + "data/smiles/bar.gif", "BAR"},
      {fRoot + "outside.gif", nullptr},
      {"../outside.gif", nullptr},
      {"data/../../outside.gif", nullptr},
      {"/etc/passwd", nullptr},
  };
  // Forward- and back-slash relative paths and the absolute path inside the program folder all
  // reach the smiley; anything leaving the program folder, or another scheme, gives null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    TMemoryStream* s = loader.RequestImage("1", c.src, false);
    if (!c.expected) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->Data(), c.expected);
    }
  }
  // Nothing was queued, not even the http URL refused because images are off.
  EXPECT_EQ(loader.QueueCount(), 0);
  // A forced request downloads even with images off.
  srv.Route("GET", "/new.gif", Reply::Text(Pic("NEW")));
  // LoadImages is still false here.
  EXPECT_EQ(loader.RequestImage("1", U("/new.gif"), true), WaitStream());
  ASSERT_TRUE(WaitInserts(1));
  EXPECT_EQ(inserts[0].bytes, Pic("NEW"));
}

TEST_F(ImageLoaderTest, OfflineNothingIsSentUntilOnlineAgain) {
  srv.Route("GET", "/o/1.gif", Reply::Text(Pic("one")));
  srv.Route("GET", "/o/2.gif", Reply::Text(Pic("two")));
  // Global offline flag, set before the loader is built.
  _gWorkOffline = true;
  TImageLoader& loader = NewLoader();
  EXPECT_EQ(loader.RequestImage("1", U("/o/1.gif"), false), WaitStream());
  // The forced request for the same URL is not queued a second time: the queue count stays 1.
  EXPECT_EQ(loader.RequestImage("1", U("/o/1.gif"), true), WaitStream());
  // 300 ms of pumping with no request shows offline holds back even a forced request.
  pump.RunFor(std::chrono::milliseconds(300));
  EXPECT_EQ(srv.RequestCount(), 0u);
  EXPECT_EQ(loader.QueueCount(), 1);
  EXPECT_TRUE(inserts.empty());
  // The queue moves on with the next request made online.
  _gWorkOffline = false;
  EXPECT_EQ(loader.RequestImage("1", U("/o/2.gif"), false), WaitStream());
  ASSERT_TRUE(WaitInserts(2));
  EXPECT_EQ(inserts[0].src, U("/o/1.gif"));
  EXPECT_EQ(inserts[1].src, U("/o/2.gif"));
}

// ---------------------------------------------------------------- names from outside

TEST_F(ImageLoaderTest, NamesFromUrlsStayInsideTheThreadFolder) {
  Put(fDir + "JOXReader.ini", "settings");
  const std::set<std::string> before = AllFiles();
  // Every URL answers with a picture tagged by its request target, so each stored file differs and
  // can be matched back to its URL.
  srv.SetFallback([](const testsupport::Request& r) { return Reply::Text(Pic(r.target)); });
  struct Case {
    std::string url;
    std::string postId;
  };
  // Far longer than kMaxCacheNameLength, used with and without an extension.
  const std::string longName(300, 'n');
  const Case cases[] = {
      {U("/ImageList.idx"), "7"},  // first, while the folder holds no index yet
      {U("/a/.."), "1"},
      {U("/x/..%2F..%2FJOXReader.ini"), "2"},
      {U("/img.php?f=../../../JOXReader.ini"), "3"},
      {U("/img.php?f=..\\..\\JOXReader.ini"), "4"},
      {U("/" + longName + ".gif"), "5"},
      {U("/" + longName), "6"},
      {U("/"), "8"},
      {U("/p/..."), "9"},
      {U("/c/x:y*z?.gif"), "10"},
      {U("/g/imgCache.gif"), "13"},
      {U("/d/pic.gif"), "11"},
      {U("/e/pic.gif"), "../../12"},  // a name taken already and a post id that is no id
  };
  TImageLoader& loader = NewLoader();
  for (const auto& c : cases) {
    // Every case is queued, whatever its name.
    EXPECT_EQ(loader.RequestImage(c.postId, c.url, false), WaitStream()) << c.url;
  }
  ASSERT_TRUE(WaitInserts(std::size(cases)));
  std::size_t stored = 0;
  for (const auto& i : inserts) stored += i.ok;
  // Every case is stored: a bad name is changed, never refused.
  EXPECT_EQ(stored, std::size(cases));

  const std::string folder = "prog/imgCache/th12/";
  for (const auto& f : AllFiles()) {
    if (before.count(f)) continue;
    SCOPED_TRACE(f);
    // Each new file lies directly in th12, with no subfolder, and within the name length limit.
    ASSERT_EQ(f.rfind(folder, 0), 0u);
    const std::string name = f.substr(folder.size());
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_LE(name.size(), kMaxCacheNameLength);
  }
  EXPECT_EQ(ReadFileBytes(fDir + "JOXReader.ini"), "settings");
  EXPECT_TRUE(files::FileExists(fDir + "imgCache/th12/_1.gif")) << "second pic.gif, post id dropped";
  // At least one URL without a usable file name is stored as image1.img.
  EXPECT_TRUE(files::FileExists(fDir + "imgCache/th12/image1.img"));
  // The index survived every name and still lists what was stored.
  EXPECT_EQ(loader.ImageList().size(), stored);
  // A reread index serves every stored picture by its URL, so each index name points at a file
  // that exists.
  TImageLoader reread(nullptr, Folder());
  EXPECT_EQ(reread.ImageList().size(), stored);
  for (const auto& i : inserts) {
    if (!i.ok) continue;
    TMemoryStream* s = reread.RequestImage("1", i.src, false);
    ASSERT_NE(s, nullptr) << i.src;
    EXPECT_EQ(s->Data(), i.bytes) << i.src;
  }
}

TEST_F(ImageLoaderTest, SameFileNameOfAnotherUrlGetsThePostIdAndACounter) {
  srv.Route("GET", "/a/pic.gif", Reply::Text(Pic("A")));
  srv.Route("GET", "/b/pic.gif", Reply::Text(Pic("B")));
  TImageLoader& loader = NewLoader();
  loader.RequestImage("7", U("/a/pic.gif"), false);
  loader.RequestImage("8", U("/b/pic.gif"), false);
  ASSERT_TRUE(WaitInserts(2));
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th12/pic.gif"), Pic("A"));
  // Same file name from another URL: post id 8, an underscore and counter 1, extension kept.
  EXPECT_EQ(ReadFileBytes(fDir + "imgCache/th12/8_1.gif"), Pic("B"));
  EXPECT_EQ(loader.IndexedFileName(U("/b/pic.gif")), fDir + "imgCache/th12/8_1.gif");
  // A thread id that climbs out gives no cache path at all.
  EXPECT_EQ(TImageLoader::MakeCachePathName("../1"), "");
  EXPECT_EQ(loader.GetCacheFolderName(), fDir + "imgCache/th12/");
}

// ---------------------------------------------------------------- lifetime

TEST_F(ImageLoaderTest, LoaderFreedMidDownloadHearsNothing) {
  Reply held = Reply::Text(Pic("late"));
  // The server keeps this answer back until ReleaseHeld.
  held.hold = true;
  srv.Route("GET", "/slow.gif", held);
  TImageLoader& loader = NewLoader();
  EXPECT_EQ(loader.RequestImage("1", U("/slow.gif"), false), WaitStream());
  ASSERT_TRUE(pump.RunUntil([&] { return srv.RequestCount() == 1; }));
  // The loader is freed while its request waits; releasing afterwards lets the answer arrive with
  // no loader to take it.
  fLoader.reset();
  srv.ReleaseHeld();
  EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(inserts.empty());
  EXPECT_FALSE(fs::exists(fDir + "imgCache/th12"));
}

TEST_F(ImageLoaderTest, ViewerMayFreeTheLoaderWhenHandedAPicture) {
  srv.Route("GET", "/f1.gif", Reply::Text(Pic("1")));
  srv.Route("GET", "/f2.gif", Reply::Text(Pic("2")));
  int calls = 0;
  fLoader = std::make_unique<TImageLoader>(
      [&](const std::string&, TStream*) {
        ++calls;
        // The sink frees its own loader while being called; the test expects no second hand-over
        // and f2.gif never requested.
        fLoader.reset();
      },
      Folder());
  fLoader->RequestImage("1", U("/f1.gif"), false);
  fLoader->RequestImage("1", U("/f2.gif"), false);
  ASSERT_TRUE(pump.RunUntil([&] { return calls == 1; }));
  EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST_F(ImageLoaderTest, AbortKeepsTheQueueAndTheHeadStartsAgain) {
  Reply held = Reply::Text(Pic("late"));
  held.hold = true;
  srv.Route("GET", "/h.gif", held);
  TImageLoader& loader = NewLoader();
  loader.RequestImage("1", U("/h.gif"), false);
  ASSERT_TRUE(pump.RunUntil([&] { return srv.RequestCount() == 1; }));
  // Abort stops the running download but leaves its item at the head of the queue.
  loader.Abort();
  EXPECT_EQ(loader.QueueCount(), 1);
  srv.ReleaseHeld();
  // Routes change after the release, so the restarted download gets body H instead of the late
  // one.
  srv.Route("GET", "/h.gif", Reply::Text(Pic("H")));
  srv.Route("GET", "/k.gif", Reply::Text(Pic("K")));
  // A new request sets the queue moving again: h.gif comes first, then k.gif.
  loader.RequestImage("1", U("/k.gif"), false);
  ASSERT_TRUE(WaitInserts(2));
  EXPECT_EQ(inserts[0].src, U("/h.gif"));
  EXPECT_EQ(inserts[0].bytes, Pic("H"));
  EXPECT_EQ(inserts[1].src, U("/k.gif"));
}

TEST_F(ImageLoaderTest, ViewerGoneBeforeTheDownloadEnds) {
  srv.Route("GET", "/v.gif", Reply::Text(Pic("V")));
  auto pane = std::make_unique<FakePane>();
  // The sink comes from PaneImageSink; the pane is destroyed before the download ends, and the
  // test expects the picture still stored.
  TImageLoader loader(PaneImageSink(pane.get()), Folder());
  loader.RequestImage("1", U("/v.gif"), false);
  pane.reset();
  ASSERT_TRUE(pump.RunUntil([&] { return loader.QueueCount() == 0; }));
  EXPECT_TRUE(files::FileExists(fDir + "imgCache/th12/v.gif"));

  FakePane alive;
  // A new view is set; a forced request then reaches the live pane.
  loader.SetHtmlView(PaneImageSink(&alive));
  loader.RequestImage("1", U("/v.gif"), true);
  ASSERT_TRUE(pump.RunUntil([&] { return alive.calls == 1; }));
}

TEST_F(ImageLoaderTest, ViewerGetsThePictureItWaitsFor) {
  // The smallest GIF: one transparent pixel.
  const std::string gif =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00"
      "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b"s;
  srv.Route("GET", "/w/dot.gif", Reply::Text(gif, "image/gif"));
  const std::string url = U("/w/dot.gif");
  THtmlPane pane;
  pane.resize(300, 200);
  TImageLoader loader(PaneImageSink(&pane), Folder());
  // The pane asks for pictures through OnImageRequest; the test expects the picture pending until
  // the loader's hand-over arrives.
  pane.OnImageRequest = [&](THtmlPane*, const std::string& src, TStream*& Stream) {
    Stream = loader.RequestImage("1", src, false);
  };
  pane.LoadFromString("<html><body>x <img src=\"" + url + "\"> y</body></html>");
  EXPECT_TRUE(pane.Pictures().IsPending(url));
  ASSERT_TRUE(pump.RunUntil([&] { return !pane.Pictures().IsPending(url); }));
  EXPECT_EQ(srv.RequestCount(), 1u);
  EXPECT_TRUE(ReadFileBytes(fDir + "imgCache/th12/dot.gif") == gif);
}

TEST_F(ImageLoaderTest, WithoutCacheFolderNothingIsWritten) {
  Put(fDir + "imgCache/Post3/old.gif", "OLD");
  const std::set<std::string> before = AllFiles();
  srv.Route("GET", "/n.gif", Reply::Text(Pic("N")));
  // An empty folder name means no cache folder.
  TImageLoader& loader = NewLoader("");
  EXPECT_EQ(loader.GetCacheFolderName(), "");
  EXPECT_EQ(loader.RequestImage("1", U("/n.gif"), false), WaitStream());
  ASSERT_TRUE(WaitInserts(1));
  EXPECT_EQ(inserts[0].bytes, Pic("N"));
  // An older picture is served where it lies.
  TMemoryStream* s = loader.RequestImage("3", "http://f.example/old.gif", false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Data(), "OLD");
  // The tree is exactly as before: nothing was written or moved.
  EXPECT_EQ(AllFiles(), before);
}

}  // namespace
