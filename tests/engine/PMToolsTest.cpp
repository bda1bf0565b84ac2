// Private messages: the folder files byte for byte, damaged files, and the manager's requests
// against the fake forum with a fake progress window and the manual pump as the main loop.
#include "engine/PMTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JoxProviderDM.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Stream.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/TestUtil.h"

using fixtures::FxPM;
using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;

namespace {

using testsupport::S;

// File primitives written out by hand: little-endian integers, strings behind their length.
std::string I32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string Str(std::string_view s) { return I32(static_cast<uint32_t>(s.size())) + std::string(s); }

const std::string kBoxHeader = std::string("JOX List of PM Messages") + std::string("\x01\x00\x00\x00", 4);
const std::string kFoldersHeader = std::string("JOX List of PM Folders") + std::string("\x01\x00\x00\x00", 4);

// One message record as the folder file holds it.
std::string Record(int32_t id, int32_t authorId, std::string_view nick, int32_t toId, std::string_view toNick,
                   std::string_view subject, std::string_view folder, std::string_view date, int32_t state,
                   std::string_view text) {
  return I32(static_cast<uint32_t>(id)) + I32(static_cast<uint32_t>(authorId)) + Str(nick) +
         I32(static_cast<uint32_t>(toId)) + Str(toNick) + Str(subject) + Str(folder) + Str(date) +
         I32(static_cast<uint32_t>(state)) + Str(text);
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<TPrivateMessage> Msg(int32_t id, std::string folder, std::string text = {}, int32_t state = 0) {
  auto m = std::make_unique<TPrivateMessage>();
  m->SetMsgId(id);
  m->SetAuthorId(7);
  m->SetAuthorNick("Ann");
  m->SetToId(8);
  m->SetToNick("Bob");
  m->SetMsgSubject("Subj " + std::to_string(id));
  m->SetMsgFolder(std::move(folder));
  m->SetMsgDate("1600000000");
  m->SetMsgState(state);
  m->SetMsgText(std::move(text));
  return m;
}
std::string MsgRecord(int32_t id, std::string_view folder, std::string_view text = {}, int32_t state = 0) {
  return Record(id, 7, "Ann", 8, "Bob", "Subj " + std::to_string(id), folder, "1600000000", state, text);
}

class PMDirTest : public testsupport::TempProgramDirTest {
 protected:
  PMDirTest() : TempProgramDirTest("jox-pm") {}
  std::string Box(std::string_view name) const { return fDir + "data/pm/guest/" + std::string(name) + ".box"; }
};

// ---------------------------------------------------------------- files

using PMFileTest = PMDirTest;

TEST_F(PMFileTest, FolderFilesGoldenBytesAndReadBack) {
  {
    TPMManager mgr;
    EXPECT_EQ(TPMManager::PMDir(), fDir + "data/pm/guest/");
    EXPECT_EQ(TPMManager::FoldersFileName(), fDir + "data/pm/guest/Folders.lst");
    // Name order ignores case: "in" < "Sent" < "zz".
    mgr.CreateFolder("zz");
    mgr.CreateFolder("Sent")->SetDisplayName(S("Отправленные"_cp));
    mgr.CreateFolder("in")->SetDisplayName(S("Входящие"_cp));
    mgr.SaveFolders();
    TPMFolder* in = mgr.Folder("in");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->IsLoaded());  // no file yet: loaded and empty
    EXPECT_EQ(in->Count(), 0);
    ASSERT_NE(mgr.AddMsg(Msg(101, "in", "line1\r\nline2", MSG_LOADED | MSG_READ), "in"), nullptr);
    auto m = Msg(102, "in");
    m->SetMsgSubject(S("Тема"_cp));
    ASSERT_NE(mgr.AddMsg(std::move(m), "in"), nullptr);
    EXPECT_TRUE(in->Save());  // the first save creates the file
  }
  EXPECT_EQ(ReadFileBytes(fDir + "data/pm/guest/Folders.lst"),
            kFoldersHeader + Str("Входящие"_cp) + Str("in") + Str("Отправленные"_cp) + Str("Sent") + Str("") + Str("zz"));
  EXPECT_EQ(ReadFileBytes(Box("in")),
            kBoxHeader + Record(101, 7, "Ann", 8, "Bob", "Subj 101", "in", "1600000000", 5, "line1\r\nline2") +
                Record(102, 7, "Ann", 8, "Bob", "Тема"_cp, "in", "1600000000", 0, ""));

  TPMManager back;  // the folder list is read at creation
  ASSERT_EQ(back.FolderCount(), 3);
  EXPECT_EQ(back.FolderItem(0)->Name(), "in");
  EXPECT_EQ(back.FolderItem(0)->DisplayName(), S("Входящие"_cp));
  EXPECT_FALSE(back.FolderItem(0)->IsLoaded());  // read on first access only
  TPrivateMessage* m = back.GetMessage("101", "in");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->MsgText(), "line1\r\nline2");
  EXPECT_EQ(m->MsgState(), MSG_LOADED | MSG_READ);
  EXPECT_EQ(m->AuthorNick(), "Ann");
  EXPECT_EQ(m->ToId(), 8);
  EXPECT_EQ(back.GetMessage("102", "")->MsgSubject(), S("Тема"_cp));
}

TEST_F(PMFileTest, TextTooLongToStoreIsStoredAsNotFetched) {
  TPMFolder f("in");
  f.Load();
  f.Add(Msg(1, "in", std::string(70000, 'a'), MSG_LOADED | MSG_READ));
  f.Add(Msg(2, "in", "ok", MSG_LOADED));
  ASSERT_TRUE(f.Save());
  EXPECT_EQ(ReadFileBytes(Box("in")), kBoxHeader + MsgRecord(1, "in", "", MSG_READ) + MsgRecord(2, "in", "ok", MSG_LOADED));
}

// A damaged file is read once as far as it goes, and its bytes survive the next save.
TEST_F(PMFileTest, DamagedBoxTruncatedAtEveryOffset) {
  const std::string r1 = MsgRecord(1, "in", "first", MSG_LOADED), r2 = MsgRecord(2, "in", "second", MSG_LOADED);
  const std::string whole = kBoxHeader + r1 + r2;
  files::ForceDirectories(fDir + "data/pm/guest");
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::filesystem::remove_all(fDir + "data/pm/guest");
    files::ForceDirectories(fDir + "data/pm/guest");
    const std::string bytes = whole.substr(0, cut);
    WriteFileBytes(Box("in"), bytes);

    TPMFolder f("in");
    f.Load();
    f.Load();
    const int expected = cut < kBoxHeader.size() + r1.size() ? 0 : cut < whole.size() ? 1 : 2;
    ASSERT_EQ(f.Count(), expected);
    EXPECT_TRUE(f.IsLoaded());
    f.Add(Msg(3, "in"));
    ASSERT_TRUE(f.Save());
    std::string saved = kBoxHeader;
    for (int i = 0; i < expected; ++i) saved += i == 0 ? r1 : r2;
    saved += MsgRecord(3, "in");
    EXPECT_EQ(ReadFileBytes(Box("in")), saved);
    // A cut at a record boundary leaves a sound, shorter file.
    const bool damaged = cut != kBoxHeader.size() && cut != kBoxHeader.size() + r1.size() && cut != whole.size();
    if (damaged) {
      EXPECT_EQ(ReadFileBytes(Box("in") + ".damaged"), bytes);
    } else {
      EXPECT_FALSE(files::FileExists(Box("in") + ".damaged"));
    }
    // Set aside once: later saves just write.
    ASSERT_TRUE(f.Save());
    EXPECT_FALSE(files::FileExists(Box("in") + ".damaged2"));
  }
}

TEST_F(PMFileTest, DamagedBoxOtherFormsAndEarlierCopiesKept) {
  const std::string r1 = MsgRecord(1, "in", "first", MSG_LOADED);
  struct Case {
    const char* name;
    std::string bytes;
    int count;
  } cases[] = {
      {"foreign signature", "JOX List of PM Massages" + I32(1) + r1, 0},
      {"huge string length", kBoxHeader + r1 + I32(1) + I32(2) + I32(0x7FFFFFFF) + "x", 1},
      {"negative string length", kBoxHeader + r1 + I32(1) + I32(2) + I32(0xFFFFFFFE), 1},
      {"record cut inside the last length", kBoxHeader + r1 + MsgRecord(2, "in", "t").substr(0, 60), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fDir + "data/pm/guest");
    files::ForceDirectories(fDir + "data/pm/guest");
    WriteFileBytes(Box("in"), c.bytes);
    WriteFileBytes(Box("in") + ".damaged", "older");  // an earlier copy is not overwritten
    TPMFolder f("in");
    f.Load();
    EXPECT_EQ(f.Count(), c.count);
    ASSERT_TRUE(f.Save());
    EXPECT_EQ(ReadFileBytes(Box("in") + ".damaged"), "older");
    EXPECT_EQ(ReadFileBytes(Box("in") + ".damaged2"), c.bytes);
  }
}

TEST_F(PMFileTest, LoadingDuplicatesNothing) {
  files::ForceDirectories(fDir + "data/pm/guest");
  // A file holding an id twice, and a folder that got a message before its file was read.
  WriteFileBytes(Box("in"), kBoxHeader + MsgRecord(1, "in", "a") + MsgRecord(2, "in") + MsgRecord(1, "in", "b"));
  TPMManager mgr;
  TPMFolder* raw = mgr.CreateFolder("in");
  raw->Add(Msg(2, "in", "memory"));
  TPMFolder* in = mgr.Folder("in");
  ASSERT_EQ(in, raw);
  ASSERT_EQ(in->Count(), 2);
  EXPECT_EQ(in->Item(0)->MsgText(), "memory");
  EXPECT_EQ(in->Item(1)->MsgText(), "a");
  // A known id is not added again, in any spelling of the folder's name.
  EXPECT_EQ(mgr.AddMsg(Msg(1, "IN"), "IN"), nullptr);
  EXPECT_EQ(mgr.Folder("In")->Count(), 2);
  EXPECT_EQ(mgr.FolderCount(), 1);
}

TEST_F(PMFileTest, DamagedFolderListKeepsWhatWasRead) {
  files::ForceDirectories(fDir + "data/pm/guest");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> folders;
  } cases[] = {
      {"cut in the second pair", kFoldersHeader + Str("Inbox") + Str("in") + Str("Sent") + I32(4), {"in"}},
      {"foreign signature", "JOX List of PM Fillers" + I32(1) + Str("Inbox") + Str("in"), {}},
      {"no version", S("JOX List of PM Folders"), {}},
      {"short", S("JOX List"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(fDir + "data/pm/guest/Folders.lst", c.bytes);
    TPMManager mgr;
    std::vector<std::string> names;
    for (int i = 0; i < mgr.FolderCount(); ++i) names.push_back(mgr.FolderItem(i)->Name());
    EXPECT_EQ(names, c.folders);
  }
}

// Beside a damaged list every folder file is a folder; the local one is shown by its own name,
// since no answer of the forum will name it.
TEST_F(PMFileTest, FolderFilesTheListDoesNotNameAreFoldersUnderANameToShow) {
  const std::string dir = fDir + "data/pm/guest/";
  files::ForceDirectories(dir);
  WriteFileBytes(dir + "Folders.lst", kFoldersHeader + Str("Inbox") + Str("in") + Str("Sent") + I32(4));
  for (const char* name : {"in.box", "local_sent.box", "arch.box"}) WriteFileBytes(dir + name, "");
  TPMManager mgr;
  std::map<std::string, std::string> shown;
  for (int i = 0; i < mgr.FolderCount(); ++i) shown[mgr.FolderItem(i)->Name()] = mgr.FolderItem(i)->DisplayName();
  EXPECT_EQ(shown, (std::map<std::string, std::string>{
                       {"arch", "arch"}, {"in", "Inbox"}, {"local_sent", S("Локальные исходящие"_cp)}}));
}

// The files an earlier build kept in the program folder go to a member whose own folder list
// names no folder; one whose list cannot be read is left out, and nothing of his is deleted.
TEST_F(PMFileTest, TheHandOverOfAnEarlierBuildsFilesLeavesAListThatCannotBeReadAlone) {
  const std::string earlier = fDir + "data/pm/";
  const std::string own = fDir + "22/data/pm/";
  const std::string earlierList = kFoldersHeader + Str("Inbox") + Str("in");
  struct Case {
    const char* name;
    std::optional<std::string> list;  // none: a folder stands where the list would be
    bool handedOver;
  };
  const Case cases[] = {
      {"a list naming no folder", kFoldersHeader, true},
      {"foreign signature", "JOX List of PM Fillers" + I32(1) + Str("Inbox") + Str("in"), false},
      {"cut in the first pair", kFoldersHeader + Str("Inbox") + I32(4), false},
      {"no version", S("JOX List of PM Folders"), false},
      {"a folder in its place", std::nullopt, false},
  };
  const std::string earlierBox = kBoxHeader + Record(1, 7, "Ann", 22, "Bob", "s", "in", "1", 0, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fDir + "data");
    std::filesystem::remove_all(fDir + "22");
    files::ForceDirectories(earlier);
    files::ForceDirectories(own);
    WriteFileBytes(earlier + "Folders.lst", earlierList);
    WriteFileBytes(earlier + "in.box", earlierBox);
    if (c.list)
      WriteFileBytes(own + "Folders.lst", *c.list);
    else
      files::ForceDirectories(own + "Folders.lst/");
    SetHomeDir(fDir + "22/");
    EXPECT_EQ(TakeOverProgramPMFiles("22", "Bob"), c.handedOver);
    if (c.handedOver) {
      EXPECT_EQ(FilesUnder(own), (std::vector<std::string>{"Folders.lst", "in.box"}));
      EXPECT_EQ(ReadFileBytes(own + "Folders.lst"), earlierList);
      EXPECT_EQ(ReadFileBytes(own + "in.box"), earlierBox);
      EXPECT_EQ(FilesUnder(earlier), std::vector<std::string>{});
    } else {
      EXPECT_EQ(FilesUnder(earlier), (std::vector<std::string>{"Folders.lst", "in.box"}));
      if (c.list) {
        EXPECT_EQ(ReadFileBytes(own + "Folders.lst"), *c.list);
      } else {
        EXPECT_TRUE(files::DirectoryExists(own + "Folders.lst"));
      }
    }
  }
}

// The earlier build kept the messages of every member who logged in in one place. A member
// without folders of his own takes the copies that are his: in the inbox those he received, in
// the sent folders those he wrote (the program's own copies by the nick), elsewhere either. The
// others stay, byte for byte readable, for their own members; nothing is lost or doubled.
TEST_F(PMFileTest, TheHandOverGivesEachMemberOnlyTheMessagesHeWroteOrReceived) {
  const std::string earlier = fDir + "data/pm/";
  // kate is member 11, jack 22; Ann (7) reads her messages elsewhere.
  const std::string annToKate = Record(1, 7, "Ann", 11, "kate", "a-k", "in", "1", 5, "to kate");
  const std::string annToJack = Record(2, 7, "Ann", 22, "jack", "a-j", "in", "2", 5, "to jack");
  const std::string kateToJackIn = Record(3, 11, "kate", 22, "jack", "k-j", "in", "3", 5, "kate to jack");
  const std::string kateToJackSent = Record(3, 11, "kate", 22, "jack", "k-j", "sent", "3", 5, "kate to jack");
  const std::string jackToAnn = Record(4, 22, "jack", 7, "Ann", "j-a", "sent", "4", 5, "jack to Ann");
  const std::string kateCopy = Record(5000, 0, "kate", 0, "Ann", "k-a", "local_sent", "5", 5, "kate's copy");
  const std::string jackCopy = Record(5001, 0, "Jack", 0, "Ann", "j-a", "local_sent", "6", 5, "jack's copy");
  const std::string kateArch = Record(6, 7, "Ann", 11, "kate", "old", "arch", "7", 5, "kate's archive");
  auto entry = [](std::string_view display, std::string_view name) { return Str(display) + Str(name); };
  const std::string list = kFoldersHeader + entry("Архив"_cp, "arch") + entry("Входящие"_cp, "in") +
                           entry("Свои"_cp, "local_sent") + entry("Отправленные"_cp, "sent");
  files::ForceDirectories(earlier);
  WriteFileBytes(earlier + "Folders.lst", list);
  WriteFileBytes(earlier + "in.box", kBoxHeader + annToKate + annToJack + kateToJackIn);
  WriteFileBytes(earlier + "sent.box", kBoxHeader + kateToJackSent + jackToAnn);
  WriteFileBytes(earlier + "local_sent.box", kBoxHeader + kateCopy + jackCopy);
  WriteFileBytes(earlier + "arch.box", kBoxHeader + kateArch);

  // kate's own list cannot be read: she is left out.
  files::ForceDirectories(fDir + "11/data/pm");
  WriteFileBytes(fDir + "11/data/pm/Folders.lst", "JOX List");
  SetHomeDir(fDir + "11/");
  EXPECT_FALSE(TakeOverProgramPMFiles("11", "kate"));

  // jack, new here, takes his and only his.
  const std::string jack = fDir + "22/data/pm/";
  SetHomeDir(fDir + "22/");
  EXPECT_TRUE(TakeOverProgramPMFiles("22", "jack"));
  EXPECT_EQ(FilesUnder(jack), (std::vector<std::string>{"Folders.lst", "in.box", "local_sent.box", "sent.box"}));
  EXPECT_EQ(ReadFileBytes(jack + "in.box"), kBoxHeader + annToJack + kateToJackIn);
  EXPECT_EQ(ReadFileBytes(jack + "sent.box"), kBoxHeader + jackToAnn);
  EXPECT_EQ(ReadFileBytes(jack + "local_sent.box"), kBoxHeader + jackCopy);
  EXPECT_EQ(ReadFileBytes(jack + "Folders.lst"), kFoldersHeader + entry("Входящие"_cp, "in") +
                                                     entry("Свои"_cp, "local_sent") + entry("Отправленные"_cp, "sent"));
  // kate's stay where they were.
  EXPECT_EQ(FilesUnder(earlier), (std::vector<std::string>{"Folders.lst", "arch.box", "in.box", "local_sent.box", "sent.box"}));
  EXPECT_EQ(ReadFileBytes(earlier + "in.box"), kBoxHeader + annToKate);
  EXPECT_EQ(ReadFileBytes(earlier + "sent.box"), kBoxHeader + kateToJackSent);
  EXPECT_EQ(ReadFileBytes(earlier + "local_sent.box"), kBoxHeader + kateCopy);
  EXPECT_EQ(ReadFileBytes(earlier + "arch.box"), kBoxHeader + kateArch);
  EXPECT_EQ(ReadFileBytes(earlier + "Folders.lst"), list);

  // Nothing there is lena's: nothing changes.
  SetHomeDir(fDir + "33/");
  EXPECT_FALSE(TakeOverProgramPMFiles("33", "lena"));
  EXPECT_FALSE(files::DirectoryExists(fDir + "33/data/pm"));
  EXPECT_EQ(FilesUnder(earlier).size(), 5u);

  // Once kate's list no longer stands in the way, she takes the rest, and the place is empty.
  std::filesystem::remove(fDir + "11/data/pm/Folders.lst");
  const std::string kate = fDir + "11/data/pm/";
  SetHomeDir(fDir + "11/");
  EXPECT_TRUE(TakeOverProgramPMFiles("11", "kate"));
  EXPECT_EQ(FilesUnder(earlier), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(kate + "in.box"), kBoxHeader + annToKate);
  EXPECT_EQ(ReadFileBytes(kate + "sent.box"), kBoxHeader + kateToJackSent);
  EXPECT_EQ(ReadFileBytes(kate + "local_sent.box"), kBoxHeader + kateCopy);
  EXPECT_EQ(ReadFileBytes(kate + "arch.box"), kBoxHeader + kateArch);
  EXPECT_EQ(ReadFileBytes(kate + "Folders.lst"), list);
}

TEST_F(PMFileTest, FailedSavesAreToldOncePerFileUntilOneSucceeds) {
  std::vector<std::string> told;
  SaveErrorHook = [&](const std::string& text) { told.push_back(text); };
  TPMManager mgr;
  mgr.CreateFolder("in");
  TPMFolder* in = mgr.Folder("in");
  ASSERT_NE(mgr.AddMsg(Msg(101, "in"), "in"), nullptr);
  // Folders where the files should go: neither save can replace them.
  const std::string list = fDir + "data/pm/guest/Folders.lst";
  files::ForceDirectories(list);
  files::ForceDirectories(Box("in"));
  for (int i = 0; i < 2; ++i) {
    mgr.SaveFolders();
    EXPECT_FALSE(in->Save());
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("Folders.lst"), std::string::npos);
  EXPECT_NE(told[1].find("in.box"), std::string::npos);
  // Once the disk takes them again both are written; a new failure is told again.
  std::filesystem::remove(list);
  std::filesystem::remove(Box("in"));
  mgr.SaveFolders();
  EXPECT_TRUE(in->Save());
  EXPECT_TRUE(files::FileExists(list));
  EXPECT_EQ(ReadFileBytes(Box("in")), kBoxHeader + MsgRecord(101, "in"));
  std::filesystem::remove(Box("in"));
  files::ForceDirectories(Box("in"));
  EXPECT_FALSE(in->Save());
  EXPECT_EQ(told.size(), 3u);
  std::filesystem::remove(Box("in"));
  SaveErrorHook = nullptr;
}

TEST_F(PMFileTest, GetMessageAndAddMsg) {
  TPMManager mgr;
  EXPECT_NE(mgr.AddMsg(Msg(5, "b"), "b"), nullptr);
  TPrivateMessage* inA = mgr.AddMsg(Msg(5, "x"), "a");  // the folder it is added to is its folder
  ASSERT_NE(inA, nullptr);
  EXPECT_EQ(inA->MsgFolder(), "a");
  EXPECT_EQ(mgr.Folder("a")->DisplayName(), "");  // created without a display name

  EXPECT_EQ(mgr.GetMessage("5", ""), inA);  // the first folder in name order
  EXPECT_EQ(mgr.GetMessage("5", "b"), mgr.Folder("b")->Item(0));
  EXPECT_EQ(mgr.GetMessage("05", ""), nullptr);  // compared as decimal text
  EXPECT_EQ(mgr.GetMessage("5", "c"), nullptr);
  EXPECT_EQ(mgr.Folder("c"), nullptr);
}

// ---------------------------------------------------------------- settings

TEST_F(PMFileTest, SettingsSection) {
  _gPMSettings = TPMSettings{1, false, "x"};
  LoadPMSettings();  // no file: the defaults
  EXPECT_EQ(_gPMSettings.iUpdateInterval, 600000);
  EXPECT_TRUE(_gPMSettings.bLeaveMsgOnServer);
  EXPECT_EQ(_gPMSettings.sSoundFile, "");

  _gPMSettings = TPMSettings{-1, false, S("звук.wav"_cp)};
  SavePMSettings();
  TIniFile ini(GetConfigFileName());
  EXPECT_EQ(ini.ReadString("Private Messages", "PMUpdateInterval", ""), "-1");
  EXPECT_EQ(ini.ReadString("Private Messages", "PMLeaveOnServer", ""), "0");
  EXPECT_EQ(ini.ReadString("Private Messages", "PMSoundFile", ""), S("звук.wav"_cp));
  _gPMSettings = TPMSettings{};
  LoadPMSettings();
  EXPECT_EQ(_gPMSettings.iUpdateInterval, -1);
  EXPECT_FALSE(_gPMSettings.bLeaveMsgOnServer);
  EXPECT_EQ(_gPMSettings.sSoundFile, S("звук.wav"_cp));

  _gPMSettings.sSoundFile = "a\r\nb";
  EXPECT_THROW(SavePMSettings(), EConvertError);
  _gPMSettings = TPMSettings{};
}

// ---------------------------------------------------------------- HTML

TEST_F(PMFileTest, PrivateMsgToHTML) {
  SetTimeZoneForTesting(TimeZoneInfo{0, 0, false});
  auto m = Msg(1, "in", "Hi [b]there[/b]", MSG_LOADED);
  m->SetMsgSubject("<script>x</script> & \"q\"");
  m->SetAuthorNick("A<b>n");
  TUserList users;
  const std::string page = PrivateMsgToHTML(m.get(), &users);
  EXPECT_EQ(page,
            "<HTML><BODY><TABLE border=\"0\" cellspacing=\"10\" cellpadding=\"0\" frame=\"below\"><TR><TD rowspan=\"3\">"
            "</TD><TD align=\"center\" colspan=\"2\"><H4>&lt;script&gt;x&lt;/script&gt; &amp; &quot;q&quot;</H4></TD></TR>"
            "<TR><TD><H3>A&lt;b&gt;n</H3><TD colspan=\"2\" align=\"left\">" +
                S("Статус: "_cp) + "</TD></TR><TR valign=\"baseline\" align=\"left\"><TD>" + S("Сообщений: "_cp) +
                "-</TD><TD>" + S("Отправлено: "_cp) + "<font size=\"1\">13.09.2020 12:26:40</font><p>" +
                "</TD></TR></TABLE><P>" + PostHTML2HtmlPane(VbTextToHTML("Hi [b]there[/b]")) + "</BODY></HTML>");
  EXPECT_NE(page.find("<B>there</B>"), std::string::npos);

  // Not fetched: the red notice; no date: the sent time stays empty.
  m->SetMsgState(MSG_READ);
  m->SetMsgDate("");
  const std::string bare = PrivateMsgToHTML(m.get(), nullptr);
  EXPECT_NE(bare.find(S("Отправлено: "_cp) + "</TD></TR></TABLE><P>" +
                      PostHTML2HtmlPane("<font color=red>Сообщение не получено с сервера</font>"_cp) + "</BODY></HTML>"),
            std::string::npos);
  EXPECT_EQ(bare.find("there"), std::string::npos);
  EXPECT_EQ(PrivateMsgToHTML(nullptr, nullptr), "");
  SetTimeZoneForTesting(std::nullopt);
}

// ---------------------------------------------------------------- against the fake forum

// A progress window: records what reaches it.
struct FakeWindow {
  struct Got {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  FakeWindow() {
    h = messages::RegisterWindow([this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      got.push_back({msg, w, l});
      if (onMsg) onMsg(msg, w, l);
      return 1;
    });
  }
  ~FakeWindow() { Close(); }
  void Close() {
    if (h) messages::UnregisterWindow(h);
    h = 0;
  }
  // Short texts: "F" folders, "L" list, "S" status changed, "P<id>" message loaded ("P-" for one
  // deleted meanwhile), "E<code>" error.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& g : got) {
      if (g.msg == CM_PMLISTUPDATED)
        out.push_back(g.w == luFolders ? "F" : g.w == luListReceived ? "L" : g.w == luMsgStatusChanged ? "S" : "?");
      else if (g.msg == CM_POSTLOADED)
        out.push_back(g.l ? "P" + std::to_string(reinterpret_cast<TPrivateMessage*>(g.l)->MsgId()) : "P-");
      else if (g.msg == CM_INET_ERROR)
        out.push_back("E" + std::to_string(static_cast<int>(static_cast<intptr_t>(g.w))));
    }
    return out;
  }
  HWND h = 0;
  std::vector<Got> got;
  std::function<void(UINT, WPARAM, LPARAM)> onMsg;
};

class PMOnlineTest : public PMDirTest {
 protected:
  void SetUp() override {
    PMDirTest::SetUp();
    mainUrls.ScriptPM = srv.BaseUrl() + "/pm.php";
  }
  void TearDown() override {
    KillGlobalPMManager();
    srv.Stop();
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    PMDirTest::TearDown();
  }
  bool Until(const std::function<bool()>& pred) { return pump.RunUntil(pred, std::chrono::seconds(10)); }
  std::vector<std::string> Queries() const {
    return srv.Targets();
  }

  dispatch::ManualPump pump;
  FakeServer srv;
};

const FxPM kPm101{101, "1600000101", "Hello & <you>", 7, "Ann", 8, "Bob", "in", "line1<br>line2"};
const FxPM kPm102{102, "1600000102", S("Тема"_cp), 9, "Cid", 8, "Bob", "in", "two"};
const FxPM kPm300{300, "1600000300", "Sent one", 8, "Bob", 7, "Ann", "sent", "mine"};

Reply Held(std::string body) {
  Reply r = Reply::Text(std::move(body));
  r.hold = true;
  return r;
}

void RoutePMs(FakeServer& srv, const std::vector<FxPM>& pms) {
  srv.Route("GET", "/pm.php", "list=2", Reply::Text(fixtures::PMListReply(pms)));
  for (const auto& m : pms)
    srv.Route("GET", "/pm.php", "read=" + std::to_string(m.id), Reply::Text(fixtures::PMMessageReply(m)));
}

// The whole job of the progress window: folders, list, then each message read and marked, one
// request after each notification, started from the main loop as the window's timer does.
TEST_F(PMOnlineTest, FullJobQueriesNotificationsAndFiles) {
  for (const bool leaveOnServer : {true, false}) {
    SCOPED_TRACE(leaveOnServer);
    std::filesystem::remove_all(fDir + "data");
    srv.ClearRoutes();
    srv.ClearRequests();
    srv.Route("GET", "/pm.php", "myfolders=1",
              Reply::Text("<pm-folders>in:" + S("Входящие|sent:Отправленные|bad"_cp) + "</pm-folders>"));
    RoutePMs(srv, {kPm101, kPm102, kPm300});
    // At the moment the server is asked to delete a message, its text must be in its file.
    std::vector<bool> storedBeforeDelete;
    srv.Route("GET", "/pm.php", "mkread=", [&](const Request& r) {
      if (r.query.find("mark=3") != std::string::npos) {
        std::string box;
        const std::string id = r.query.substr(7, 3);
        const std::string text = id == "101" ? "line1\r\nline2" : id == "102" ? "two" : "mine";
        const std::string folder = id == "300" ? "sent" : "in";
        storedBeforeDelete.push_back(TryReadFileBytes(fDir + "data/pm/guest/" + folder + ".box", box) &&
                                     box.find(Str(text)) != std::string::npos);
      }
      return Reply::Text("");
    });

    KillGlobalPMManager();
    TPMManager* mgr = GetGlobalPMManager();
    FakeWindow wnd;
    mgr->SetHWnd(wnd.h);
    TPrivateMessage* current = nullptr;
    bool done = false;
    auto next = [&](std::function<void()> step) { dispatch::PostToMain(std::move(step)); };
    auto readNext = [&] {
      current = mgr->GetNextMsgToRead();
      if (!current) {
        for (int i = 0; i < mgr->FolderCount(); ++i) mgr->FolderItem(i)->Save();
        done = true;
        return;
      }
      next([&] { mgr->LoadMessage(current); });
    };
    wnd.onMsg = [&](UINT msg, WPARAM w, LPARAM) {
      if (msg == CM_PMLISTUPDATED && w == luFolders) next([&] { mgr->SynchronizeAll(); });
      if (msg == CM_PMLISTUPDATED && w == luListReceived) {
        EXPECT_EQ(mgr->GetMsgToReadCount(), 3);
        readNext();
      }
      if (msg == CM_POSTLOADED) next([&] { mgr->ChangeMsgStatus(current, leaveOnServer ? msgRead : msgDelete); });
      if (msg == CM_PMLISTUPDATED && w == luMsgStatusChanged) readNext();
    };
    mgr->SynchronizeFolders();
    EXPECT_EQ(mgr->State(), pmGetFolders);
    ASSERT_TRUE(Until([&] { return done; }));

    const std::string mark = leaveOnServer ? "1" : "3";
    EXPECT_EQ(Queries(), (std::vector<std::string>{
                             "/pm.php?myfolders=1", "/pm.php?list=2", "/pm.php?read=101",
                             "/pm.php?mkread=101&mark=" + mark, "/pm.php?read=102", "/pm.php?mkread=102&mark=" + mark,
                             "/pm.php?read=300", "/pm.php?mkread=300&mark=" + mark}));
    EXPECT_EQ(wnd.Log(), (std::vector<std::string>{"F", "L", "P101", "S", "P102", "S", "P300", "S"}));
    EXPECT_EQ(storedBeforeDelete, (leaveOnServer ? std::vector<bool>{} : std::vector<bool>{true, true, true}));
    EXPECT_EQ(mgr->State(), pmChangeState);  // the last request's state stays after its reply

    EXPECT_EQ(ReadFileBytes(fDir + "data/pm/guest/Folders.lst"),
              kFoldersHeader + Str("Входящие"_cp) + Str("in") + Str("Отправленные"_cp) + Str("sent"));
    EXPECT_EQ(ReadFileBytes(Box("in")),
              kBoxHeader + Record(101, 7, "Ann", 8, "Bob", "Hello & <you>", "in", "1600000101", MSG_LOADED, "line1\r\nline2") +
                  Record(102, 9, "Cid", 8, "Bob", "Тема"_cp, "in", "1600000102", MSG_LOADED, "two"));
    EXPECT_EQ(ReadFileBytes(Box("sent")),
              kBoxHeader + Record(300, 8, "Bob", 7, "Ann", "Sent one", "sent", "1600000300", MSG_LOADED, "mine"));

    // The same list again: nothing new, nothing queued twice.
    wnd.onMsg = nullptr;
    mgr->RequestListOfMessages(LIST_ALL);
    ASSERT_TRUE(Until([&] { return wnd.got.size() == 9; }));
    EXPECT_EQ(mgr->GetMsgToReadCount(), 0);
    EXPECT_EQ(mgr->Folder("in")->Count(), 2);

    // A known message whose text never came (a job stopped before) is asked for again, once.
    mgr->GetMessage("102", "in")->SetMsgState(0);
    for (std::size_t n = 0; n < 2; ++n) {
      mgr->RequestListOfMessages(LIST_ALL);
      ASSERT_TRUE(Until([&] { return wnd.got.size() == 10 + n; }));
    }
    EXPECT_EQ(mgr->GetMsgToReadCount(), 1);
    EXPECT_EQ(mgr->GetNextMsgToRead(), mgr->GetMessage("102", "in"));
  }
}

TEST_F(PMOnlineTest, NewFolderFromListAndNewsKind) {
  srv.Route("GET", "/pm.php", "list=1", Reply::Text(fixtures::PMListReply({kPm101, {5, "1", "s", 1, "n", 2, "m", "77", "t"}})));
  TPMManager mgr;
  FakeWindow wnd;
  mgr.SetHWnd(wnd.h);
  mgr.RequestListOfMessages(LIST_NEWS);
  EXPECT_EQ(mgr.State(), pmReadFullList);
  ASSERT_TRUE(Until([&] { return !wnd.got.empty(); }));
  EXPECT_EQ(Queries(), std::vector<std::string>{"/pm.php?list=1"});
  EXPECT_EQ(wnd.Log(), std::vector<std::string>{"L"});
  ASSERT_NE(mgr.Folder("77"), nullptr);
  EXPECT_EQ(mgr.Folder("77")->DisplayName(), "");
  EXPECT_EQ(mgr.GetMsgToReadCount(), 2);
  // The folder list was saved with the new folders; the messages wait for their windows.
  EXPECT_EQ(ReadFileBytes(fDir + "data/pm/guest/Folders.lst"), kFoldersHeader + Str("") + Str("77") + Str("") + Str("in"));
  EXPECT_FALSE(files::FileExists(Box("in")));

  // An empty list tells the window; a reply without a list is no answer to the question.
  srv.Route("GET", "/pm.php", "list=1", Reply::Text(fixtures::PMListReply({})));
  mgr.RequestListOfMessages(LIST_NEWS);
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 2; }));
  EXPECT_EQ(wnd.Log().back(), "L");
  srv.Route("GET", "/pm.php", "list=1", Reply::Text("nothing here"));
  mgr.RequestListOfMessages(LIST_NEWS);
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 3; }));
  EXPECT_EQ(wnd.Log().back(), "E-1");
}

// CM_INET_ERROR is posted: it is not there when the failing reply has been handled, arrives
// with the next turn of the loop, and never reaches a window that has gone meanwhile.
TEST_F(PMOnlineTest, ErrorsArePostedAndDroppedForAGoneWindow) {
  srv.Route("GET", "/pm.php", "list=2", Reply::Status(500));
  for (const bool closeWindow : {false, true}) {
    SCOPED_TRACE(closeWindow);
    TPMManager mgr;
    FakeWindow wnd;
    mgr.SetHWnd(wnd.h);
    mgr.SynchronizeAll();
    ASSERT_EQ(mgr.State(), pmReadFullList);
    ASSERT_TRUE(Until([&] { return mgr.State() == pmNone; }));
    EXPECT_TRUE(wnd.got.empty());  // not sent from inside the handler
    if (closeWindow) wnd.Close();
    pump.RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(wnd.Log(), closeWindow ? std::vector<std::string>{} : std::vector<std::string>{"E500"});
  }
}

// Replies that do not say what was asked end the step with CM_INET_ERROR -1, so that a
// waiting window is not left waiting; a reply about another message fills nothing.
TEST_F(PMOnlineTest, BadRepliesAreFormatErrors) {
  FxPM other = kPm102;
  struct Case {
    const char* name;
    std::string reply;
    std::function<void(TPMManager&)> start;
  } cases[] = {
      {"folders without <pm-folders>", "in:Inbox", [](TPMManager& m) { m.SynchronizeFolders(); }},
      {"broken list record", "<pm-list><pm>300<|>1<|>s<|>1<|>n<|>2<|>m<|>sent</pm><pm>1<|>2</pm></pm-list>",
       [](TPMManager& m) { m.SynchronizeAll(); }},
      {"list record with a bad id", "<pm-list><pm>x1<|>1<|>s<|>1<|>n<|>2<|>m<|>in</pm>",
       [](TPMManager& m) { m.SynchronizeAll(); }},
      {"list that is an error page (not \"nothing new\")", "<html><body>Too many connections</body></html>",
       [](TPMManager& m) { m.RequestListOfMessages(LIST_NEWS); }},
      {"message without <xpost>", "sorry", [](TPMManager& m) { m.LoadMessage(m.GetMessage("101", "in")); }},
      {"message without its text", "<xpost><hdr>101<|>1<|>2<|>3<|></hdr><posttext>cut",
       [](TPMManager& m) { m.LoadMessage(m.GetMessage("101", "in")); }},
      {"reply about another message", fixtures::PMMessageReply(other),
       [](TPMManager& m) { m.LoadMessage(m.GetMessage("101", "in")); }},
      {"reply id with a leading zero", "<xpost><hdr>0101<|>1<|>2<|>3<|></hdr><posttext>x</posttext>",
       [](TPMManager& m) { m.LoadMessage(m.GetMessage("101", "in")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fDir + "data");
    srv.ClearRoutes();
    srv.SetFallback([&](const Request&) { return Reply::Text(c.reply); });
    TPMManager mgr;
    mgr.AddMsg(Msg(101, "in"), "in");
    mgr.AddMsg(Msg(102, "in"), "in");
    const int foldersBefore = mgr.FolderCount();
    FakeWindow wnd;
    mgr.SetHWnd(wnd.h);
    c.start(mgr);
    ASSERT_TRUE(Until([&] { return !wnd.got.empty(); }));
    EXPECT_EQ(wnd.Log(), std::vector<std::string>{"E-1"});
    EXPECT_EQ(mgr.State(), pmNone);
    for (const char* id : {"101", "102"}) {
      EXPECT_EQ(mgr.GetMessage(id, "in")->MsgState(), 0);
      EXPECT_EQ(mgr.GetMessage(id, "in")->MsgText(), "");
    }
    EXPECT_EQ(mgr.FolderCount(), foldersBefore + (std::string(c.name) == "broken list record" ? 1 : 0));
    EXPECT_FALSE(files::FileExists(fDir + "data/pm/guest/Folders.lst"));
  }
}

TEST_F(PMOnlineTest, RefusalsSendNothing) {
  srv.Route("GET", "/pm.php", Held(""));
  TPMManager mgr;
  TPrivateMessage* m = mgr.AddMsg(Msg(101, "in"), "in");
  mgr.SynchronizeFolders();
  ASSERT_TRUE(Until([&] { return srv.RequestCount() == 1; }));
  struct Case {
    const char* text;
    std::function<void()> call;
  } cases[] = {
      {"HTTP is busy!", [&] { mgr.SynchronizeFolders(); }},
      {"HTTP is busy!", [&] { mgr.SynchronizeAll(); }},
      {"HTTP is busy!", [&] { mgr.RequestListOfMessages(LIST_NEWS); }},
      {"HTTP is busy", [&] { mgr.LoadMessage(m); }},
      {"HTTP is busy!", [&] { mgr.ChangeMsgStatus(m, msgRead); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no refusal: " << c.text;
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
    EXPECT_EQ(mgr.State(), pmGetFolders);
  }
  mgr.Abort();
  EXPECT_EQ(mgr.State(), pmNone);
  EXPECT_FALSE(mgr.Http().IsBusy());

  _gWorkOffline = true;
  EXPECT_THROW(mgr.RequestListOfMessages(LIST_ALL), EAbort);
  _gWorkOffline = false;
  mgr.RequestListOfMessages(3);  // no such kind
  mgr.LoadMessage(nullptr);
  mgr.ChangeMsgStatus(nullptr, msgDelete);
  EXPECT_EQ(mgr.State(), pmNone);
  EXPECT_FALSE(mgr.Http().IsBusy());
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(srv.RequestCount(), 1u);
  srv.ReleaseHeld();
}

// Folder names come from the server: one that cannot stand as a file name as it is gets no
// file, so nothing is ever written outside data/pm or over another folder's file.
TEST_F(PMOnlineTest, ServerFolderNamesNeverLeaveThePMFolder) {
  srv.Route("GET", "/pm.php", "myfolders=1",
            Reply::Text("<pm-folders>../../evil:E|a/b:AB|..:D|ok:OK|x\\y:XY|a_b:A_B|c*:C|:Empty</pm-folders>"));
  srv.Route("GET", "/pm.php", "list=2",
            Reply::Text(fixtures::PMListReply({{1, "1", "s", 1, "n", 2, "m", "../../evil", "t"},
                                               {2, "1", "s", 1, "n", 2, "m", "ok", "t"},
                                               {3, "1", "s", 1, "n", 2, "m", "a_b", "t"},
                                               {4, "1", "s", 1, "n", 2, "m", "a/b", "t"}})));
  TPMManager mgr;
  FakeWindow wnd;
  mgr.SetHWnd(wnd.h);
  mgr.SynchronizeFolders();
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 1; }));
  mgr.SynchronizeAll();
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 2; }));
  EXPECT_EQ(wnd.Log(), (std::vector<std::string>{"F", "L"}));
  EXPECT_EQ(mgr.FolderCount(), 8);
  EXPECT_EQ(mgr.Folder("../../evil")->DisplayName(), "E");
  EXPECT_EQ(mgr.Folder("../../evil")->FileName(), "");
  EXPECT_EQ(mgr.Folder("a/b")->FileName(), "");
  EXPECT_EQ(mgr.Folder("")->FileName(), "");
  EXPECT_EQ(mgr.Folder("ok")->FileName(), Box("ok"));
  for (int i = 0; i < mgr.FolderCount(); ++i) {
    TPMFolder* f = mgr.FolderItem(i);
    f->Load();
    EXPECT_EQ(f->Save(), !f->FileName().empty()) << f->Name();
  }
  EXPECT_EQ(FilesUnder(fDir), (std::vector<std::string>{"data/pm/guest/Folders.lst", "data/pm/guest/a_b.box", "data/pm/guest/ok.box"}));
  // "a/b" did not write over "a_b".
  EXPECT_EQ(ReadFileBytes(Box("a_b")),
            kBoxHeader + Record(3, 1, "n", 2, "m", "s", "a_b", "1", 0, ""));

  // A message that cannot be stored is neither deleted on the server nor marked read there.
  EXPECT_THROW(mgr.ChangeMsgStatus(mgr.GetMessage("1", "../../evil"), msgDelete), EWriteError);
  EXPECT_THROW(mgr.ChangeMsgStatus(mgr.GetMessage("4", "a/b"), msgRead), EWriteError);
  EXPECT_EQ(mgr.State(), pmReadFullList);
  EXPECT_FALSE(mgr.Http().IsBusy());
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(srv.RequestCount(), 2u);

  // The names themselves are kept in the folder list.
  TPMManager back;
  EXPECT_EQ(back.FolderCount(), 8);
  EXPECT_NE(back.Folder("../../evil"), nullptr);
}

// The read queue holds messages it does not own: deleting one takes it out of the queue, and
// a reply for a message deleted meanwhile, or for a manager that is gone, touches nothing.
TEST_F(PMOnlineTest, ReadQueueSurvivesDeletionAndReplacement) {
  RoutePMs(srv, {kPm101, kPm102, kPm300});
  TPMManager* mgr = GetGlobalPMManager();
  EXPECT_EQ(GetGlobalPMManager(), mgr);
  FakeWindow wnd;
  mgr->SetHWnd(wnd.h);
  mgr->SynchronizeAll();
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 1; }));
  ASSERT_EQ(mgr->GetMsgToReadCount(), 3);

  mgr->DeleteMessage(mgr->GetMessage("102", "in"));
  mgr->Folder("sent")->Delete(0);
  EXPECT_EQ(mgr->GetMsgToReadCount(), 1);
  EXPECT_EQ(mgr->GetMessage("102", ""), nullptr);
  EXPECT_EQ(ReadFileBytes(Box("in")),  // the folder is saved after a deletion
            kBoxHeader + Record(101, 7, "Ann", 8, "Bob", "Hello & <you>", "in", "1600000101", 0, ""));

  // Deleted while its text is on the way: the answer fills nothing and is no error.
  srv.Route("GET", "/pm.php", "read=101", Held(fixtures::PMMessageReply(kPm101)));
  TPrivateMessage* m = mgr->GetNextMsgToRead();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->MsgId(), 101);
  EXPECT_EQ(mgr->GetNextMsgToRead(), nullptr);
  mgr->LoadMessage(m);
  ASSERT_TRUE(Until([&] { return srv.RequestCount() == 2; }));
  mgr->DeleteMessage(m);
  srv.ReleaseHeld();
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 2; }));
  EXPECT_EQ(wnd.Log().back(), "P-");

  // Replaced (the provider's hook, as on a change of user) while a request is in flight: the
  // old manager's reply goes nowhere; the new one starts from the files.
  srv.Route("GET", "/pm.php", "list=2", Held(fixtures::PMListReply({kPm102})));
  mgr->SynchronizeAll();
  ASSERT_TRUE(Until([&] { return srv.RequestCount() == 3; }));
  ASSERT_TRUE(static_cast<bool>(KillGlobalPMManagerHook));
  KillGlobalPMManagerHook();
  srv.ReleaseHeld();
  EXPECT_TRUE(Until([] { return HTTPWaitForWorkers(0); }));
  pump.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(wnd.got.size(), 2u);
  mgr = GetGlobalPMManager();
  EXPECT_EQ(mgr->Wnd(), 0u);
  EXPECT_EQ(mgr->GetMsgToReadCount(), 0);
  EXPECT_EQ(mgr->FolderCount(), 2);
  EXPECT_EQ(mgr->Folder("in")->Count(), 0);
  EXPECT_EQ(mgr->Folder("sent")->Count(), 0);
}

// A list of new messages that names a message kept with its text (a job ended between keeping
// it and marking it) queues it for its mark, once, and never for a second fetch; the list of
// all messages names read ones too and queues nothing. Deleted, it leaves the queue.
TEST_F(PMOnlineTest, KeptMessagesListedAsNewWaitForTheirMarkOnly) {
  srv.Route("GET", "/pm.php", "list=", Reply::Text(fixtures::PMListReply({kPm101, kPm102, kPm300})));
  TPMManager mgr;
  FakeWindow wnd;
  mgr.SetHWnd(wnd.h);
  for (const FxPM& fx : {kPm101, kPm102}) {
    auto m = std::make_unique<TPrivateMessage>();
    m->SetMsgId(fx.id);
    m->SetMsgText(fx.text);
    m->SetMsgState(fx.id == 101 ? MSG_LOADED : 0);
    ASSERT_NE(mgr.AddMsg(std::move(m), fx.folder), nullptr);
  }
  mgr.RequestListOfMessages(LIST_ALL);
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 1; }));
  EXPECT_EQ(mgr.GetMsgToMarkCount(), 0);
  EXPECT_EQ(mgr.GetMsgToReadCount(), 2);  // 102, never fetched, and 300, new
  for (std::size_t n = 2; n <= 3; ++n) {
    mgr.RequestListOfMessages(LIST_NEWS);
    ASSERT_TRUE(Until([&] { return wnd.got.size() == n; }));
    EXPECT_EQ(mgr.GetMsgToMarkCount(), 1);
    EXPECT_EQ(mgr.GetMsgToReadCount(), 2);
  }
  EXPECT_EQ(mgr.GetNextMsgToMark(), mgr.GetMessage("101", "in"));
  EXPECT_EQ(mgr.GetNextMsgToMark(), nullptr);

  mgr.RequestListOfMessages(LIST_NEWS);
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 4; }));
  ASSERT_EQ(mgr.GetMsgToMarkCount(), 1);
  mgr.DeleteMessage(mgr.GetMessage("101", "in"));
  EXPECT_EQ(mgr.GetMsgToMarkCount(), 0);
  EXPECT_EQ(mgr.GetNextMsgToMark(), nullptr);
}

// A folder list that cannot be read in full loses no folder at the next check: every folder
// file beside it is a folder still (under its own name until the server names it), and the
// first save keeps the damaged list as "Folders.lst.damaged" before replacing it.
TEST_F(PMOnlineTest, ADamagedFolderListLosesNoFolderAtTheNextCheck) {
  const std::string inbox = Str("Входящие"_cp) + Str("in");
  const std::string arch = Str("Архив"_cp) + Str("arch");
  const std::string sent = Str("Отправленные"_cp) + Str("sent");
  const std::string whole = kFoldersHeader + inbox + arch + sent;
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> displays;  // of arch, in, sent after the check
    bool damaged;
  } cases[] = {
      {"the second of three entries with a bad length",
       kFoldersHeader + inbox + I32(0x10000) + S("Архив"_cp) + Str("arch") + sent, {"arch", S("Входящие"_cp), "sent"}, true},
      {"cut 3 bytes short", whole.substr(0, whole.size() - 3), {S("Архив"_cp), S("Входящие"_cp), "sent"}, true},
      {"whole, not naming a folder file", kFoldersHeader + inbox + arch, {S("Архив"_cp), S("Входящие"_cp), "sent"}, false},
  };
  srv.Route("GET", "/pm.php", "list=1", Reply::Text(fixtures::PMListReply({kPm101})));
  const std::string dir = fDir + "data/pm/guest/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fDir + "data");
    files::ForceDirectories(dir);
    WriteFileBytes(dir + "Folders.lst", c.list);
    WriteFileBytes(Box("in"), kBoxHeader + MsgRecord(1, "in", "kept", MSG_LOADED));
    WriteFileBytes(Box("arch"), kBoxHeader + MsgRecord(2, "arch", "a", MSG_LOADED) + MsgRecord(3, "arch", "b", MSG_LOADED));
    WriteFileBytes(Box("sent"), kBoxHeader + MsgRecord(4, "sent", "mine", MSG_LOADED));
    {
      TPMManager mgr;
      FakeWindow wnd;
      mgr.SetHWnd(wnd.h);
      for (int n = 1; n <= 2; ++n) {  // two checks: the list is kept aside once
        mgr.RequestListOfMessages(LIST_NEWS);
        ASSERT_TRUE(Until([&] { return wnd.got.size() == static_cast<std::size_t>(n); }));
      }
      EXPECT_EQ(wnd.Log(), (std::vector<std::string>{"L", "L"}));
    }
    std::string aside;
    EXPECT_EQ(TryReadFileBytes(dir + "Folders.lst.damaged", aside), c.damaged);
    if (c.damaged) {
      EXPECT_EQ(aside, c.list);
    }
    EXPECT_EQ(FilesUnder(dir), (c.damaged ? std::vector<std::string>{"Folders.lst", "Folders.lst.damaged", "arch.box", "in.box", "sent.box"}
                                          : std::vector<std::string>{"Folders.lst", "arch.box", "in.box", "sent.box"}));
    TPMManager back;
    std::vector<std::string> names, displays;
    for (int i = 0; i < back.FolderCount(); ++i) {
      names.push_back(back.FolderItem(i)->Name());
      displays.push_back(back.FolderItem(i)->DisplayName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"arch", "in", "sent"}));
    EXPECT_EQ(displays, c.displays);
    ASSERT_NE(back.Folder("arch"), nullptr);
    EXPECT_EQ(back.Folder("arch")->Count(), 2);
    EXPECT_EQ(back.GetMessage("1", "in")->MsgText(), "kept");
    EXPECT_EQ(back.GetMessage("4", "sent")->MsgText(), "mine");
  }
}

// A message whose text no folder file can hold is kept on the forum: neither marked read nor
// deleted there. The last length a file holds is marked as any other.
TEST_F(PMOnlineTest, AMessageTooLongForItsFileIsNeitherMarkedNorDeleted) {
  srv.Route("GET", "/pm.php", "mkread=", Reply::Text(""));
  TPMManager mgr;
  FakeWindow wnd;
  mgr.SetHWnd(wnd.h);
  TPrivateMessage* m = mgr.AddMsg(Msg(1, "in", std::string(74 * 1024, 'a'), MSG_LOADED), "in");
  for (const TMsgStatus st : {msgRead, msgDelete}) EXPECT_THROW(mgr.ChangeMsgStatus(m, st), EWriteError);
  EXPECT_FALSE(mgr.Http().IsBusy());
  EXPECT_EQ(m->MsgText().size(), 74u * 1024);  // still whole for this run
  m->SetMsgText(std::string(65535, 'a'));
  mgr.ChangeMsgStatus(m, msgDelete);
  ASSERT_TRUE(Until([&] { return wnd.got.size() == 1; }));
  EXPECT_EQ(Queries(), std::vector<std::string>{"/pm.php?mkread=1&mark=3"});
}

// A window may replace the manager while it is being told of a reply.
TEST_F(PMOnlineTest, ManagerFreedByTheWindowItTells) {
  RoutePMs(srv, {kPm101});
  srv.Route("GET", "/pm.php", "myfolders=1", Reply::Text(fixtures::FoldersReply({{"in", "Inbox"}})));
  for (const std::string step : {"folders", "list", "read"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(fDir + "data");
    TPMManager* mgr = GetGlobalPMManager();
    FakeWindow wnd;
    mgr->SetHWnd(wnd.h);
    wnd.onMsg = [](UINT, WPARAM, LPARAM) { KillGlobalPMManager(); };
    if (step == "folders") mgr->SynchronizeFolders();
    if (step == "list") mgr->SynchronizeAll();
    if (step == "read") mgr->LoadMessage(mgr->AddMsg(Msg(101, "in"), "in"));
    ASSERT_TRUE(Until([&] { return !wnd.got.empty(); }));
    EXPECT_EQ(wnd.got.size(), 1u);
    EXPECT_NE(GetGlobalPMManager(), nullptr);
    KillGlobalPMManager();
  }
}

}  // namespace
