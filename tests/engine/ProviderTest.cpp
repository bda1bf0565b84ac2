// The provider: start-up in a program folder of its own, the configuration file, the login
// string, password scrambling, empty answers, the smiley table, and the forum list, news and
// data sources against the fake forum with the manual pump as the main loop.
#include "engine/JoxProviderDM.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/CacheCleaner.h"
#include "engine/FileUtil.h"
#include "engine/ForumDataSource.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JOXSecure.h"
#include "engine/PMTools.h"
#include "engine/ThreadDataSource.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Inet.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Stream.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/TestUtil.h"

using testsupport::FakeServer;
using testsupport::Reply;

namespace {

using testsupport::S;
// Renders a flag as "1" or "0", the same text the configuration rows below use for booleans, so
// everything compares as strings.
std::string B(bool b) { return b ? "1" : "0"; }

// Gives each test a temporary program folder, fDir, and a manual pump that serves as the main
// loop. Tests drive the pump with RunUntil to wait for asynchronous results.
class ProviderTest : public testsupport::TempProgramDirTest {
 protected:
  ProviderTest() : TempProgramDirTest("jox-provider") {}
  // Frees the provider first so it starts nothing new. The pump then runs for up to 10 s until no
  // HTTP worker remains, before the base class tears the folder down.
  void TearDown() override {
    FreeGlobalProvider();
    EXPECT_TRUE(pump.RunUntil([] { return HTTPWaitForWorkers(0); }, std::chrono::seconds(10)));
    TempProgramDirTest::TearDown();
  }

  std::string Ini(const std::string& section, const std::string& key) const {
    return TIniFile(GetConfigFileName()).ReadString(section, key, "<none>");
  }

  dispatch::ManualPump pump;
};

// ---------------------------------------------------------------- the program's state

// The globals of the program's state as text by name (objects by whether they are there).
using StateRows = std::vector<std::pair<std::string, std::string>>;
// Collects the engine globals that ResetEngineState must restore as name/text pairs in a fixed
// order, so two snapshots compare row by row. Callable hooks are reduced to whether they are set,
// and pointers to whether they are non-null.
StateRows EngineGlobals() {
  // Joins the section name and all sixteen URLs of a set with "|", so a change to any one URL
  // changes the row.
  auto urls = [](const TUrlSet& u) {
    std::string t = u.fSectionName;
    for (const std::string* f : {&u.Script1URL, &u.Script2URL, &u.Script3URL, &u.ScriptPM, &u.ScriptMeetingURL,
                                 &u.ReplyURL, &u.EditPostURL, &u.NewThreadURL, &u.AttachmentURL, &u.BaseURL,
                                 &u.LoginURL, &u.LogoutURL, &u.DisplayForumURL, &u.DisplayThreadURL,
                                 &u.AvatarURL, &u.Clt1Bk})
      t += "|" + *f;
    return t;
  };
  std::string limits;
  // Builds one "maxBytes/deadlineMs " pair for each of the three request kinds, so a changed limit
  // for any kind shows up in the row.
  for (TRequestKind k : {rkExport, rkPicture, rkForm})
    limits += std::to_string(GetRequestLimits(k).maxBytes) + "/" + std::to_string(GetRequestLimits(k).deadlineMs) + " ";
  const TimeZoneInfo tz = GetTimeZoneInfo();
  return {
      {"LastUpdateTime", LastUpdateTime},
      {"bFirstOpen", B(bFirstOpen)},
      {"iUpdateInterval", std::to_string(iUpdateInterval)},
      {"bNeedRestoreThreads", B(bNeedRestoreThreads)},
      {"bNeedRestoreForums", B(bNeedRestoreForums)},
      {"nCachePeriod", std::to_string(nCachePeriod.load())},
      {"bClearCache", B(bClearCache)},
      {"nMessagesOnPage", std::to_string(nMessagesOnPage)},
      {"AuthStr", AuthStr},
      {"_UserNick", _UserNick},
      {"_UserId", _UserId},
      {"CustomDictName", CustomDictName},
      {"ApplicationTitle", ApplicationTitle},
      {"KillGlobalPMManagerHook", B(static_cast<bool>(KillGlobalPMManagerHook))},
      {"SaveErrorHook", B(static_cast<bool>(SaveErrorHook))},
      {"mainUrls", urls(mainUrls)},
      {"arcUrls", urls(arcUrls)},
      {"auth_key", auth_key},
      {"_gResizeAvatar", B(_gResizeAvatar)},
      {"_gShowAvatar", B(_gShowAvatar)},
      {"_gCheckSpellingOnSend", B(_gCheckSpellingOnSend)},
      {"LoadImages", B(LoadImages)},
      {"LoadAvatar", B(LoadAvatar)},
      {"_globalSearchStr", _globalSearchStr},
      {"_globalSearchNickStr", _globalSearchNickStr},
      {"_gNeedHideForums", B(_gNeedHideForums)},
      {"_gWorkOffline", B(_gWorkOffline)},
      {"_gMoveToTray", B(_gMoveToTray)},
      {"_gConfirmExit", B(_gConfirmExit)},
      {"_gWriteLog", B(_gWriteLog)},
      {"request limits", limits},
      {"_gSmileDict", B(_gSmileDict != nullptr)},
      {"time zone", std::to_string(tz.Bias) + "/" + std::to_string(tz.DaylightBias) + B(tz.DaylightInForce)},
      {"main window", std::to_string(messages::MainWindow())},
  };
}

// As the program starts: read while the test program is set up, before any test runs. (The
// settings records defined in other units may not be set up yet then: they are compared with
// their types' defaults.)
const StateRows kStartState = EngineGlobals();

// Sets every global that EngineGlobals covers, plus some that it does not: the PM settings, the
// proxy, the home folder, the PM manager and a cookie. It then checks that ResetEngineState
// returns each of them to its start value.
TEST_F(ProviderTest, ResetEngineStatePutsEveryGlobalBackToItsStartValue) {
  GetGlobalProvider();
  GetGlobalPMManager();
  // The provider and PM manager were created above so the reset has live objects to free. The
  // generation read here shows afterwards whether the manager was replaced.
  const int pmGeneration = PMManagerGeneration();
  SetHomeDir(fDir + "77");
  LastUpdateTime = "1700000000";
  bFirstOpen = false;
  iUpdateInterval = 9;
  bNeedRestoreThreads = bNeedRestoreForums = bClearCache = true;
  nCachePeriod = 3;
  nMessagesOnPage = 10;
  AuthStr = "member_id=77";
  _UserNick = "Vasya";
  _UserId = "77";
  CustomDictName = "x.dic";
  ApplicationTitle = "Title";
  SaveErrorHook = [](const std::string&) {};
  _gPMSettings = TPMSettings{-1, false, "ding.wav"};
  mainUrls.BaseURL = "http://forum.test";
  arcUrls.Script1URL = "http://arc.test/s1.php";
  auth_key = "KEY";
  _gResizeAvatar = _gShowAvatar = _gCheckSpellingOnSend = LoadImages = LoadAvatar = false;
  _globalSearchStr = "find";
  _globalSearchNickStr = "nick";
  _gNeedHideForums = _gMoveToTray = _gConfirmExit = false;
  _gWorkOffline = true;
  _GlobalProxy = TProxySettings{"proxy.test", 3128, "u", "p"};
  _gWriteLog = true;
  SetRequestLimits(rkPicture, {1, 2});
  // Only whether _gSmileDict is null matters here. The reset must set it back to null, since this
  // local dictionary is destroyed when the test ends.
  TParserDictionary dict(false);
  _gSmileDict = &dict;
  SetTimeZoneForTesting(TimeZoneInfo{-600, -30, true});
  messages::SetMainWindow(12345);
  ASSERT_TRUE(inet::SetCookie("http://forum.test/", "session_id", "s1"));
  // Guards the test itself: if the changes above altered no row, the comparison after the reset
  // would prove nothing.
  ASSERT_NE(EngineGlobals(), kStartState);

  ResetEngineState();
  const StateRows now = EngineGlobals();
  // Compared row by row so that a failure names the global that was not restored.
  for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], kStartState[i]);
  EXPECT_EQ(_gPMSettings.iUpdateInterval, TPMSettings{}.iUpdateInterval);
  EXPECT_EQ(_gPMSettings.bLeaveMsgOnServer, TPMSettings{}.bLeaveMsgOnServer);
  EXPECT_EQ(_gPMSettings.sSoundFile, TPMSettings{}.sSoundFile);
  EXPECT_TRUE(_GlobalProxy.sProxyURL.empty() && _GlobalProxy.iProxyPort == 0 && _GlobalProxy.sProxyUser.empty() &&
              _GlobalProxy.sProxyPassword.empty());
  // The home folder is the program folder itself again, undoing SetHomeDir(fDir + "77").
  EXPECT_EQ(_gHomeDir(), fDir);
  EXPECT_NE(PMManagerGeneration(), pmGeneration) << "the message manager is still there";
  std::string cookies;
  // The cookie set before the reset must be gone. Whatever is still found is printed with the
  // failure.
  EXPECT_FALSE(inet::GetCookie("http://forum.test/", cookies)) << cookies;
}

// ---------------------------------------------------------------- start-up and configuration

struct ConfigKey {
  const char* section;
  const char* key;
  std::string stored;    // the text in the file
  std::string loaded;    // what the program holds after loading it
  std::string fallback;  // what it holds without the key
  // Reads the value the program currently holds for this key, as text comparable with loaded and
  // fallback.
  std::function<std::string()> held;
};

// One row per configuration key that start-up reads: the text to write, what the program must then
// hold, and what it holds when there is no file. The same table drives both start-up tests.
std::vector<ConfigKey> ConfigTable() {
  // The provider is fetched inside each row's lambda, so it is only created when held() runs,
  // after a test has had the chance to write the file.
  auto P = [] { return GetGlobalProvider(); };
  return {
      {"Session", "BlueTime", "1650000000", "1650000000", "", [] { return LastUpdateTime; }},
      {"Session", "AutoUpdate", "0", "0", "1", [P] { return B(P()->NeedAutoupdate()); }},
      {"Session", "NewsUpdateInterval", "60000", "60000", "180000",
       [P] { return std::to_string(P()->UpdateInterval()); }},
      {"Connection", "ProxyServer", "proxy.local", "proxy.local", "", [] { return _GlobalProxy.sProxyURL; }},
      {"Connection", "ProxyPort", "3128", "3128", "0", [] { return std::to_string(_GlobalProxy.iProxyPort); }},
      {"Connection", "ProxyUser", "bob", "bob", "", [] { return _GlobalProxy.sProxyUser; }},
      {"Connection", "ProxyPwd", EncryptPwd("pa ss"), "pa ss", "", [] { return _GlobalProxy.sProxyPassword; }},
      {"Session", "LoadImages", "0", "0", "1", [] { return B(LoadImages); }},
      {"Session", "LoadAvatar", "0", "0", "1", [] { return B(LoadAvatar); }},
      {"Session", "ResizeAvatar", "0", "0", "1", [] { return B(_gResizeAvatar); }},
      {"Session", "ShowAvatar", "0", "0", "1", [] { return B(_gShowAvatar); }},
      {"Session", "WorkOffline", "1", "1", "0", [] { return B(_gWorkOffline); }},
      {"Session", "MoveToTray", "0", "0", "1", [] { return B(_gMoveToTray); }},
      {"Session", "CheckSpellingOnSend", "0", "0", "1", [] { return B(_gCheckSpellingOnSend); }},
      {"Session", "UpdateInterval", "5", "5", "2", [] { return std::to_string(iUpdateInterval); }},
      {"Session", "RestoreThreads", "1", "1", "0", [] { return B(bNeedRestoreThreads); }},
      {"Session", "RestoreForums", "1", "1", "0", [] { return B(bNeedRestoreForums); }},
      {"Session", "CacheInterval", "30", "30", "60", [] { return std::to_string(nCachePeriod.load()); }},
      {"Session", "NeedClearCache", "1", "1", "0", [] { return B(bClearCache); }},
      // A member's credential: the engine holds it for nobody (it goes to its owner's settings).
      {"LastUser", "auth_key", "abc123", "", "", [] { return auth_key; }},
      {"Session", "MessagesOnPage", "20", "20", "50", [] { return std::to_string(nMessagesOnPage); }},
      {SectionURLList, "Script1URL", "http://forum.test/s1.php", "http://forum.test/s1.php", "",
       [] { return mainUrls.Script1URL; }},
      {SectionArcURLList, "BaseURL", "http://arc.test", "http://arc.test", "", [] { return arcUrls.BaseURL; }},
      {"Session", "AppTitle", "My Title", "My Title", S("Клиент форума"_cp), [] { return ApplicationTitle; }},
  };
}

// Without a configuration file, start-up creates the whole folder tree, and every key in the table
// keeps its fallback.
TEST_F(ProviderTest, StartUpCreatesTheDataFoldersAndKeepsDefaultsWithoutAConfiguration) {
  TJOXProvider* p = GetGlobalProvider();
  // A second call returns the same instance: the provider is a single global.
  ASSERT_EQ(p, GetGlobalProvider());
  for (const char* d : {"data", "data/smiles", "data/pm", "imgCache", "profile", "profile/avatar", "data/meeting"})
    EXPECT_TRUE(files::DirectoryExists(fDir + d)) << d;
  for (const auto& k : ConfigTable()) EXPECT_EQ(k.held(), k.fallback) << k.section << "/" << k.key;
  // No smile.htm exists yet, so the smiley table is there but empty.
  EXPECT_EQ(p->SmileDict()->Count(), 0);
  EXPECT_EQ(p->ReplyEditorHeight(), 185);
  EXPECT_TRUE(p->ShowReplyEditor());
  EXPECT_FALSE(p->OpenNewsOnStart());
}

// Writes every key's stored text before the provider exists, then checks that each was taken in on
// the first GetGlobalProvider call.
TEST_F(ProviderTest, StartUpReadsEveryConfigurationKey) {
  {
    // Scoped so this ini object is gone before the provider opens the same file.
    TIniFile ini(GetConfigFileName());
    for (const auto& k : ConfigTable()) ini.WriteString(k.section, k.key, k.stored);
  }
  GetGlobalProvider();
  for (const auto& k : ConfigTable()) EXPECT_EQ(k.held(), k.loaded) << k.section << "/" << k.key;
}

// Changes values through globals and setters, saves them, and checks both the exact key order in
// each section and that a fresh run reads everything back.
TEST_F(ProviderTest, SaveParametersWritesTheKeysInOrderAndReadsThemBack) {
  TJOXProvider* p = GetGlobalProvider();
  LastUpdateTime = "1700000000";
  _GlobalProxy = TProxySettings{"proxy.test", 8080, "user", S("пароль"_cp)};
  nMessagesOnPage = 33;
  nCachePeriod = 9;
  bNeedRestoreForums = true;
  LoadImages = false;
  p->SetUpdateInterval(240000);
  mainUrls.Script2URL = "http://forum.test/s2.php";
  p->SaveParameters();

  TIniFile ini(GetConfigFileName());
  // The expected vectors fix which keys SaveParameters writes and in what order. AppTitle and
  // auth_key are read at start-up but are not among them.
  EXPECT_EQ(ini.ReadSection("Session"),
            (std::vector<std::string>{"BlueTime", "NewsUpdateInterval", "LoadImages", "LoadAvatar", "ResizeAvatar",
                                      "ShowAvatar", "MoveToTray", "WorkOffline", "UpdateInterval", "RestoreThreads",
                                      "RestoreForums", "CacheInterval", "NeedClearCache", "MessagesOnPage",
                                      "AutoUpdate", "CheckSpellingOnSend"}));
  EXPECT_EQ(ini.ReadSection("Connection"),
            (std::vector<std::string>{"ProxyServer", "ProxyPort", "ProxyUser", "ProxyPwd"}));
  // The proxy password is stored scrambled, never as the plain text.
  EXPECT_NE(Ini("Connection", "ProxyPwd"), S("пароль"_cp));
  // The member credential and the title are never written back by SaveParameters.
  EXPECT_FALSE(ini.ValueExists("LastUser", "auth_key"));
  EXPECT_FALSE(ini.ValueExists("Session", "AppTitle"));
  EXPECT_EQ(Ini(SectionURLList, "Script2URL"), "http://forum.test/s2.php");

  // A new run reads back what was saved.
  ResetEngineState();
  p = GetGlobalProvider();
  EXPECT_EQ(LastUpdateTime, "1700000000");
  EXPECT_EQ(_GlobalProxy.sProxyURL, "proxy.test");
  EXPECT_EQ(_GlobalProxy.iProxyPort, 8080);
  EXPECT_EQ(_GlobalProxy.sProxyPassword, S("пароль"_cp));
  EXPECT_EQ(nMessagesOnPage, 33);
  EXPECT_EQ(nCachePeriod.load(), 9);
  EXPECT_TRUE(bNeedRestoreForums);
  EXPECT_FALSE(LoadImages);
  EXPECT_EQ(p->UpdateInterval(), 240000u);
  EXPECT_EQ(mainUrls.Script2URL, "http://forum.test/s2.php");

  // The offline switch and the news switch are saved as they change.
  p->SetWorkOffline(true);
  EXPECT_EQ(Ini("Session", "WorkOffline"), "1");
  p->SetNeedAutoupdate(false);
  EXPECT_EQ(Ini("Session", "AutoUpdate"), "0");
}

// An over-long proxy password must make SaveParameters throw EConvertError and leave the file byte
// for byte as it was. LastUpdateTime changed as well, which shows that no key is written ahead of
// the failure.
TEST_F(ProviderTest, AProxyPasswordTooLongToStoreIsRefusedBeforeAnythingIsWritten) {
  TJOXProvider* p = GetGlobalProvider();
  _GlobalProxy.sProxyPassword = "short";
  p->SaveParameters();
  const std::string before = ReadFileBytes(GetConfigFileName());
  // One character past kMaxProxyPassword, the longest password that can be stored.
  _GlobalProxy.sProxyPassword = std::string(kMaxProxyPassword + 1, 'x');
  LastUpdateTime = "1700000000";
  EXPECT_THROW(p->SaveParameters(), EConvertError);
  EXPECT_EQ(ReadFileBytes(GetConfigFileName()), before);
}

// These properties are written to the file on each set and read from it on each get. The height is
// the one exception, written only when it differs from its current value.
TEST_F(ProviderTest, WindowPropertiesAreReadAndWrittenOnEveryAccess) {
  TJOXProvider* p = GetGlobalProvider();
  p->SetOpenNewsOnStart(true);
  p->SetOpenForumListOnStart(true);
  p->SetShowReplyEditor(false);
  EXPECT_TRUE(p->OpenNewsOnStart());
  EXPECT_TRUE(p->OpenForumListOnStart());
  EXPECT_FALSE(p->ShowReplyEditor());
  // The height is written only when it changes.
  p->SetReplyEditorHeight(185);
  EXPECT_EQ(Ini("Session", "ReplyEditorHeight"), "<none>");
  p->SetReplyEditorHeight(240);
  EXPECT_EQ(Ini("Session", "ReplyEditorHeight"), "240");
  EXPECT_EQ(p->ReplyEditorHeight(), 240);
}

// ---------------------------------------------------------------- login string and password

TEST_F(ProviderTest, LoginStringRoundTrip) {
  struct Case {
    std::string saved, stored, restored;
  };
  // SaveLogin turns each CRLF into "||" so the login fits on one ini line, and RestoreLastUser
  // turns each "||" back into CRLF. A text that already contained "||" therefore does not come
  // back unchanged.
  const Case cases[] = {
      {"member_id=5\r\npass_hash=ab12\r\n", "member_id=5||pass_hash=ab12||", "member_id=5\r\npass_hash=ab12\r\n"},
      {"session_id=x", "session_id=x", "session_id=x"},
      // What already held "||" comes back with a line break in its place.
      {"a||b", "a||b", "a\r\nb"},
      {"", "", ""},
  };
  TJOXProvider* p = GetGlobalProvider();
  for (const auto& c : cases) {
    // Each case overwrites the same LastUser entry, so every case is checked only against its own
    // saved text.
    p->SaveLogin(S("Вася"_cp), c.saved);
    EXPECT_EQ(Ini("LastUser", "AuthStr"), c.stored);
    std::string name = "x", auth = "x";
    p->RestoreLastUser(name, auth);
    EXPECT_EQ(name, S("Вася"_cp));
    EXPECT_EQ(auth, c.restored) << c.saved;
  }
  // After these calls CustomDictName names Custom.dic in the program folder.
  EXPECT_EQ(CustomDictName, fDir + "Custom.dic");
}

// Round-trips the empty password, ASCII, Cyrillic in code page 1251 and all 256 byte values. The
// scrambled text must use only the Base64 alphabet, yet must not simply be the Base64 of the
// password.
TEST(ProviderPasswords, EncryptDecryptRoundTrip) {
  std::string every;
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
  for (const std::string& pwd : {std::string(), std::string("secret"), S("Пароль"_cp), every}) {
    const std::string enc = EncryptPwd(pwd);
    EXPECT_EQ(DecryptPwd(enc), pwd);
    EXPECT_EQ(enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    if (!pwd.empty()) {
      EXPECT_NE(DecodeBase64(enc), pwd);
    }
  }
  // 257 bytes is one over the limit and throws, while the 256-byte text above is accepted.
  EXPECT_THROW(EncryptPwd(std::string(257, 'a')), EConvertError);
  // Texts as earlier versions stored them in the ini file read back to the same passwords.
  const struct {
    std::string password, stored;
  } golden[] = {
      {"pa ss", "XVIWjoE="},
      {S("Пароль1"_cp), "4tPGExmy4g=="},
      {std::string(40, 'x'), "VUtOhYo2qyxNtW8kkjYctUhyK4s79FwyE5be+pFkGBAKs5CwzzOJtA=="},
  };
  for (const auto& g : golden) {
    EXPECT_EQ(EncryptPwd(g.password), g.stored);
    EXPECT_EQ(DecryptPwd(g.stored), g.password);
  }
  // A stored text longer than any password this program writes is not taken.
  EXPECT_EQ(DecryptPwd(EncodeBase64(std::string(300, 'a'))), "");
}

// ---------------------------------------------------------------- empty answers

TEST(ProviderEmptyHtml, Table) {
  struct Case {
    const char* html;
    bool empty;
  };
  // These cases pin down edge behaviour rather than one rule. No body, a closed body with only
  // text, and a body tag cut off after its name count as empty. Tags inside the body, or an
  // unclosed body holding text, do not. An attribute on the body tag is accepted in one case
  // (line-broken, closed and empty) and refused in the others.
  const Case cases[] = {
      {"", true},
      {"OK", true},
      {"<html><head><title>x</title></head></html>", true},
      {"<html><body></body></html>", true},
      {"<html><body>Thanks, done</body></html>", true},
      {"<html><body><p>Error</p></body></html>", false},
      {"<html><BODY></BODY></html>", true},
      {"<body\r\n  class=x></body >", true},
      // An error page with attributes on its body tag is no success.
      {"<HTML><BODY bgcolor=#FFFFFF><h1>Error</h1></BODY></HTML>", false},
      {"<html><body onload='go()'>text<br></body></html>", false},
      {"<html><Body>text", false},
      {"<html><body", true},
      {"<html><body class=x", false},
      // Not a body tag.
      {"<html><bodyguard><b>x</b></bodyguard></html>", true},
  };
  // The html is printed on failure so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(IsEmptyHTML(c.html), c.empty) << c.html;
}

// ---------------------------------------------------------------- smiley table

TEST_F(ProviderTest, SmileyTableIsReadAtStartUpAndPublished) {
  // The table is copied into data/ before the provider exists, because the provider reads it at
  // start-up.
  files::ForceDirectories(fDir + "data");
  WriteFileBytes(fDir + "data/smile.htm", ReadFileBytes(JOX_TEST_DATA "/provider/smile.htm"));
  TJOXProvider* p = GetGlobalProvider();
  TParserDictionary* d = p->SmileDict();
  ASSERT_NE(d, nullptr);
  // The provider publishes its dictionary through _gSmileDict and clears that global again when
  // freed, as the end of the test checks.
  EXPECT_EQ(_gSmileDict, d);
  // Smiley codes are matched case-sensitively.
  EXPECT_FALSE(d->IgnoreCase());
  struct Row {
    const char* code;
    const char* file;
  };
  const Row rows[] = {
      {":)", "smiles/smile.gif"},  // leading tab, blanks and line breaks dropped
      {":-(", "smiles/sad.gif"},
      {":nopic:", ""},  // a picture cell without src
      {" ", "smiles/blank.gif"},  // the last character always stays
  };
  // Exactly the four rows of the fixture, no more.
  EXPECT_EQ(d->Count(), 4);
  for (const auto& r : rows) {
    const int i = d->IndexOfKey(r.code);
    ASSERT_GE(i, 0) << "'" << r.code << "'";
    EXPECT_EQ(d->GetValue(i), r.file) << r.code;
  }
  FreeGlobalProvider();
  EXPECT_EQ(_gSmileDict, nullptr);
}

// Every prefix of the table, from empty to the whole file, must load into at most four rows. Once
// the cut reaches the first row's closing tag, the first smiley must be found.
TEST_F(ProviderTest, SmileyTableCutAnywhereKeepsTheRowsBeforeTheCut) {
  const std::string bytes = ReadFileBytes(JOX_TEST_DATA "/provider/smile.htm");
  const std::size_t firstRowEnd = bytes.find("</TR>");
  ASSERT_NE(firstRowEnd, std::string::npos);
  const std::string cut = fDir + "cut.htm";
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    WriteFileBytes(cut, bytes.substr(0, n));
    auto d = LoadSmileTable(cut);
    EXPECT_LE(d->Count(), 4) << n;
    if (n >= firstRowEnd) {
      EXPECT_GE(d->IndexOfKey(":)"), 0) << n;
    }
  }
  // A missing file and a page without a table both give an empty dictionary rather than an error.
  EXPECT_EQ(LoadSmileTable(fDir + "missing.htm")->Count(), 0);
  WriteFileBytes(cut, "<HTML><BODY><P>not a table</P></BODY></HTML>");
  EXPECT_EQ(LoadSmileTable(cut)->Count(), 0);
}

// ---------------------------------------------------------------- user

TEST_F(ProviderTest, InitUserSwitchesTheHomeFolderAndThePostingKey) {
  TIniFile(GetConfigFileName()).WriteString("LastUser", "AuthStr", "member_id=77; path=/||");
  TIniFile(GetConfigFileName()).WriteString("LastUser", "auth_key", "K1");
  TJOXProvider* p = GetGlobalProvider();
  int kills = 0;
  // Counts how often InitUser drops the PM manager. The count of 4 after four calls shows that
  // every call does so.
  KillGlobalPMManagerHook = [&] { ++kills; };

  // The member remembered beside the configuration's key has it.
  p->InitUser("77");
  EXPECT_EQ(_gHomeDir(), fDir + "77/");
  EXPECT_TRUE(files::DirectoryExists(fDir + "77"));
  EXPECT_EQ(kills, 1);
  EXPECT_EQ(p->PersonalSettings().AuthKey(), "K1");
  // The key now sits in member 77's own UserSettings.ini.
  EXPECT_EQ(TIniFile(fDir + "77/UserSettings.ini").ReadString("Security", "auth_key", ""), "K1");
  EXPECT_EQ(CustomDictName, fDir + "Custom.dic");

  // A user's own key goes to the engine; the posted list is the user's.
  files::ForceDirectories(fDir + "88");
  TIniFile(fDir + "88/UserSettings.ini").WriteString("Security", "auth_key", "K2");
  p->InitUser("88");
  EXPECT_EQ(auth_key, "K2");
  // The posted list belongs to the home folder. Thread 500 is posted for member 88 only, is stored
  // in 88/PostedList.lst, and is unknown again after switching back to 77.
  EXPECT_FALSE(p->IsThreadPosted("500"));
  p->AddPostedData("500", "Thread", "3");
  EXPECT_TRUE(p->IsThreadPosted("500"));
  EXPECT_TRUE(files::FileExists(fDir + "88/PostedList.lst"));
  p->InitUser("77");
  EXPECT_FALSE(p->IsThreadPosted("500"));

  // An id that is not a number names no folder: the program folder stays the home.
  p->InitUser("../evil");
  EXPECT_EQ(_gHomeDir(), fDir);
  EXPECT_FALSE(files::DirectoryExists(fDir + "../evil"));
  EXPECT_EQ(kills, 4);
}

// Switching from a member with a key to one without must clear the engine's auth_key, the new
// member's settings and his file. A key is never copied from one member's file into another's.
TEST_F(ProviderTest, AMembersPostingKeyStaysWithThatMember) {
  TIniFile(GetConfigFileName()).WriteString("LastUser", "AuthStr", "member_id=77; path=/||");
  TIniFile(GetConfigFileName()).WriteString("LastUser", "auth_key", "K1");
  files::ForceDirectories(fDir + "88");
  TIniFile(fDir + "88/UserSettings.ini").WriteString("Security", "auth_key", "K2");
  TJOXProvider* p = GetGlobalProvider();
  p->InitUser("77");  // the configuration's key is his
  EXPECT_EQ(auth_key, "K1");
  // A member without a key after one with a key: nobody's key is handed on.
  for (const char* from : {"77", "88"}) {
    SCOPED_TRACE(from);
    p->InitUser(from);
    p->InitUser("99");
    EXPECT_EQ(auth_key, "");
    EXPECT_EQ(p->PersonalSettings().AuthKey(), "");
    EXPECT_EQ(TIniFile(fDir + "99/UserSettings.ini").ReadString("Security", "auth_key", ""), "");
  }
  p->InitUser("88");
  EXPECT_EQ(auth_key, "K2");
  p->InitUser("77");
  EXPECT_EQ(auth_key, "K1");
  // Member 88's file still holds his own key after all the switching.
  EXPECT_EQ(TIniFile(fDir + "88/UserSettings.ini").ReadString("Security", "auth_key", ""), "K2");
}

// An earlier layout kept one posting key in the configuration for everybody. It is the
// credential of the member whose remembered login stands beside it: it reaches him alone, and
// then leaves the configuration.
TEST_F(ProviderTest, AKeyLeftInTheConfigurationGoesOnlyToTheMemberRememberedBesideIt) {
  const std::string kate = "member_id=77; path=/||pass_hash=ab; path=/||";  // as the file keeps it
  // Each case gives the login remembered beside the left-over key and a key member 77 may already
  // own. It then lists runs, each a list of InitUser calls where "" means no member. kateKey is
  // what member 77 must end up holding.
  struct Case {
    const char* name;
    std::string login;  // remembered beside the key
    std::string kateOwn;  // a key kate already has
    std::vector<std::vector<std::string>> runs;  // the members each run initialises, in order ("" nobody)
    std::string kateKey;  // lena (88) never has one
  };
  const Case cases[] = {
      {"kate logs in", kate, "", {{"77", "88"}}, "K1"},
      {"lena logs in first", kate, "", {{"", "88", "77"}}, "K1"},
      {"no remembered login", "", "", {{"", "88", "77"}}, ""},
      {"a guest remembered", "member_id=0; path=/||", "", {{"0", "88", "77"}}, ""},
      {"a second run", kate, "", {{"77"}, {"", "88", "77"}}, "K1"},
      {"kate has a key of her own", kate, "K0", {{"88", "77"}}, "K0"},
      // A run whose removal failed: the key is hers already.
      {"kate has it already", kate, "K1", {{"", "88", "77"}}, "K1"},
  };
  auto keyOf = [&](const std::string& id) {
    return TIniFile(fDir + id + "/UserSettings.ini").ReadString("Security", "auth_key", "");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh engine state and an empty program folder.
    ResetEngineState();
    std::filesystem::remove_all(fDir);
    files::ForceDirectories(fDir);
    {
      TIniFile ini(GetConfigFileName());
      ini.WriteString("LastUser", "UserNick", "kate");
      ini.WriteString("LastUser", "AuthStr", c.login);
      ini.WriteString("LastUser", "auth_key", "K1");
    }
    if (!c.kateOwn.empty()) {
      files::ForceDirectories(fDir + "77");
      TIniFile(fDir + "77/UserSettings.ini").WriteString("Security", "auth_key", c.kateOwn);
    }
    for (const auto& run : c.runs) {
      // Each run is a new program start over the same folder.
      ResetEngineState();
      TJOXProvider* p = GetGlobalProvider();
      for (const std::string& id : run) {
        p->InitUser(id);
        // Only member 77 may ever see a key. Every other id, including guest 0, must end up with
        // none in the engine and in its settings.
        EXPECT_EQ(auth_key, id == "77" ? c.kateKey : "") << id;
        EXPECT_EQ(p->PersonalSettings().AuthKey(), auth_key) << id;
      }
      // After every run the key has left the configuration, whether or not it reached member 77.
      EXPECT_FALSE(TIniFile(GetConfigFileName()).ValueExists("LastUser", "auth_key"));
    }
    EXPECT_EQ(keyOf("77"), c.kateKey);
    EXPECT_EQ(keyOf("88"), "");
    EXPECT_EQ(TIniFile(fDir + "UserSettings.ini").ReadString("Security", "auth_key", ""), "");  // nor the program folder's
    EXPECT_EQ(Ini("LastUser", "AuthStr"), c.login);  // the login stays remembered
  }
}

// Kate's settings cannot take the key: it stays in the configuration for her, reaches her once
// they can, and goes to nobody rather than stand beside lena's login.
TEST_F(ProviderTest, AKeyThatCannotReachItsOwnerStaysForHimAndNoOneElse) {
  const std::string kateLogin = "member_id=77; path=/\r\npass_hash=ab; path=/\r\n";
  const std::string lenaLogin = "member_id=88; path=/\r\npass_hash=cd; path=/\r\n";
  const std::string kateSettings = fDir + "77/UserSettings.ini";
  // A directory created at the path of 77/UserSettings.ini stops that file from being written.
  auto block = [&] { ASSERT_TRUE(files::ForceDirectories(kateSettings)); };  // a folder where the file goes
  auto unblock = [&] { std::filesystem::remove_all(kateSettings); };
  auto keyOf = [&](const std::string& id) {
    return TIniFile(fDir + id + "/UserSettings.ini").ReadString("Security", "auth_key", "");
  };

  TJOXProvider* p = GetGlobalProvider();
  p->SaveLogin("kate", kateLogin);
  TIniFile(GetConfigFileName()).WriteString("LastUser", "auth_key", "K1");
  block();
  ResetEngineState();
  p = GetGlobalProvider();
  // Start-up with member 77's file blocked leaves the key waiting in the configuration.
  EXPECT_EQ(Ini("LastUser", "auth_key"), "K1");
  p->InitUser("88");
  EXPECT_EQ(auth_key, "");
  p->InitUser("77");  // still cannot take it
  EXPECT_EQ(auth_key, "");
  EXPECT_EQ(Ini("LastUser", "auth_key"), "K1");
  // Her settings loaded while the key reaches her: they keep it when they are saved next.
  unblock();
  // With the path free again, saving member 77's login hands him the key at once.
  p->SaveLogin("kate", kateLogin);
  EXPECT_EQ(auth_key, "K1");
  // Any setter writes the settings file, and the key with it. Only after that write does the key
  // leave the configuration.
  p->PersonalSettings().SetNeedReadAhead(false);
  EXPECT_EQ(keyOf("77"), "K1");
  EXPECT_EQ(Ini("LastUser", "auth_key"), "<none>");

  // Blocked again with the key back in the file: kate remembered once more keeps it waiting
  // for her; lena remembered in her place takes it away.
  std::filesystem::remove_all(fDir + "77");
  block();
  TIniFile(GetConfigFileName()).WriteString("LastUser", "auth_key", "K1");
  ResetEngineState();
  p = GetGlobalProvider();
  p->SaveLogin("kate", kateLogin);
  EXPECT_EQ(Ini("LastUser", "auth_key"), "K1");
  // Remembering a different member removes the waiting key instead of leaving it beside that
  // member's login.
  p->SaveLogin("lena", lenaLogin);
  EXPECT_EQ(Ini("LastUser", "auth_key"), "<none>");
  EXPECT_EQ(Ini("LastUser", "UserNick"), "lena");
  ResetEngineState();
  p = GetGlobalProvider();
  // In the next run member 88 finds no key, neither in the engine nor in his file.
  p->InitUser("88");
  EXPECT_EQ(auth_key, "");
  EXPECT_EQ(keyOf("88"), "");
}

// ---------------------------------------------------------------- data sources

TEST_F(ProviderTest, StartUpRemovesOnlyItsOwnStaleTemporaryFiles) {
  // One left over for minutes in every folder the program saves into: the program folder (and
  // a guest's thread folders), the data folders, the private messages of guests and of each member.
  const char* const stale[] = {"JOXReader.ini.tmpAb12Cd", "data/f12.dat.tmpXyZ789", "data/pm/in.box.tmp000000",
                               "imgCache/th12/pic.gif.tmpQwErTy", "77/UserSettings.ini.tmpa1b2c3",
                               "77/th12/marks.tmpZZZZZZ", "profile/avatar/av.gif.tmp123abc",
                               "th12/Marks.lst.tmpQ1w2E3", "data/pm/guest/Folders.lst.tmpAAAAAA",
                               "data/pm/guest/in.box.tmpBbBbBb", "77/data/pm/Folders.lst.tmpCcC123",
                               "77/data/pm/out.box.tmp9z9z9z", "data/meeting/m12.dat.tmpMmMmMm",
                               "data/smiles/bar.gif.tmpSsSsSs", "profile/12.usr.tmpPpPpPp",
                               "imgCache/image1.img.tmpIiIiIi", "77/NewsData.dat.tmpNnNnNn"};
  // Kept: a suffix of the wrong length or with other characters, folders the program does not save
  // into, deeper or non-numeric folders, and the last three, which are recent. Every stale name
  // ends in ".tmp" plus six letters or digits, inside a folder the program saves into.
  const char* const kept[] = {"data/f12.dat",      "data/notes.tmp",       "data/f13.dat.tmpAB",
                              "data/x.tmpAB-12C",  "other/f1.dat.tmpAbCdEf", "imgCache/misc/a.tmpAbCdEf",
                              "data/f14.dat.tmp1234567", "th12/Marks.lst.tmp12345", "thx/a.dat.tmpAbCdEf",
                              "77/data/a.dat.tmpAbCdEf", "data/pm/guest/old/a.box.tmpAbCdEf",
                              "77/data/pm/in.box.tmp-1234", "7a/data/pm/in.box.tmpAbCdEf",
                              // Being written now, perhaps by another instance on another display.
                              "data/pm/in.box.tmpFr35h1", "JOXReader.ini.tmpN0w000", "77/data/pm/out.box.tmpWr1t3s"};
  // All ages are measured from this one clock reading, so the two groups' ages are exact.
  const auto now = std::filesystem::file_time_type::clock::now();
  auto write = [&](const char* rel, const char* bytes, std::chrono::seconds age) {
    ForcePath(fDir + rel);
    WriteFileBytes(fDir + rel, bytes);
    std::filesystem::last_write_time(fDir + rel, now - age);
  };
  // Stale files are backdated six minutes and kept ones one minute, so age alone separates the
  // recent entries from the stale ones.
  for (const char* rel : stale) write(rel, "partial", std::chrono::minutes(6));
  for (const char* rel : kept) write(rel, "keep", std::chrono::minutes(1));
  // Start-up alone performs the sweep.
  GetGlobalProvider();
  for (const char* rel : stale) EXPECT_FALSE(files::FileExists(fDir + rel)) << rel;
  for (const char* rel : kept) EXPECT_TRUE(files::FileExists(fDir + rel)) << rel;
}

// Both thread files are 90 days old and NeedClearCache is set, so the cleaner takes whatever is
// not held. A data source for thread 40 exists, and that protects its file.
TEST_F(ProviderTest, TheCleanerLeavesTheFileOfAnOpenThread) {
  files::ForceDirectories(fDir + "data");
  for (const char* id : {"40", "41"}) {
    WriteFileBytes(fDir + "data/f" + std::string(id) + ".dat", "x");
    std::filesystem::last_write_time(fDir + "data/f" + std::string(id) + ".dat",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 90));
  }
  TIniFile(GetConfigFileName()).WriteBool("Session", "NeedClearCache", true);
  TJOXProvider* p = GetGlobalProvider();
  p->GetThreadDataSource("40");  // a window shows it
  // RunIfThreadClosed reports false while a data source for the id exists and true otherwise.
  EXPECT_FALSE(p->RunIfThreadClosed("40", nullptr));
  EXPECT_TRUE(p->RunIfThreadClosed("41", nullptr));
  p->StartCleaning();
  ASSERT_NE(p->Cleaner(), nullptr);
  // Waits for the cleaner to finish before the files are checked.
  p->Cleaner()->WaitFor();
  EXPECT_TRUE(files::FileExists(fDir + "data/f40.dat"));
  EXPECT_FALSE(files::FileExists(fDir + "data/f41.dat"));
  // Deleted by the user, the thread is no longer held.
  EXPECT_TRUE(p->DeleteThread("40"));
  EXPECT_TRUE(p->RunIfThreadClosed("40", nullptr));
}

// A thread file "data/f<id>.dat" with one post, written by a provider of its own run.
void MakeCachedThread(const std::string& id) {
  // Created through the global provider, so the FreeGlobalProvider call below writes the file. The
  // caller then starts a new provider over the same folder.
  TThreadDataSource* ds = GetGlobalProvider()->GetThreadDataSource(id);
  TPostData post;
  post.SetPostID("900");
  post.SetTitle("Hello");
  post.SetAuthor("Me");
  ds->AddPostData(post);
  ds->SetDescription("About");
  ds->SetForumID("3");
  FreeGlobalProvider();  // saves the thread
}

// GetThreadDataSource returns one instance per id and loads the cached file when it creates the
// source. An id without a file gives an empty source.
TEST_F(ProviderTest, ThreadDataSourcesAreKeptByIdAndReadFromTheirFileAtOnce) {
  MakeCachedThread("42");
  ASSERT_TRUE(files::FileExists(fDir + "data/f42.dat"));
  TJOXProvider* p = GetGlobalProvider();
  TThreadDataSource* a = p->GetThreadDataSource("42");
  EXPECT_EQ(a, p->GetThreadDataSource("42"));
  EXPECT_EQ(a->PostCount(), 1);
  TThreadDataSource* b = p->GetThreadDataSource("43");
  EXPECT_NE(a, b);
  EXPECT_EQ(b->PostCount(), 0);

  // GetCachedTopics pairs each open source with its id, here in the order 42, 43.
  const auto topics = p->GetCachedTopics();
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0], std::make_pair(std::string("42"), a));
  EXPECT_EQ(topics[1], std::make_pair(std::string("43"), b));

  // GetThreadData reads back the saved description and forum id, and the first post's title and
  // author.
  auto d = p->GetThreadData("42");
  EXPECT_EQ(d->ThreadID(), "42");
  EXPECT_EQ(d->ForumId(), "3");
  EXPECT_EQ(d->Title(), "Hello");
  EXPECT_EQ(d->Creator(), "Me");
  EXPECT_EQ(d->Description(), "About");
}

// A source with an OnPostLoaded listener counts as shown in a window. DeleteThread then refuses
// and leaves its file, its image folder and the instance in place.
TEST_F(ProviderTest, DeleteThreadKeepsAThreadAWindowListensToAndNeverLeavesData) {
  MakeCachedThread("42");
  files::ForceDirectories(fDir + "imgCache/th42");
  WriteFileBytes(fDir + "imgCache/th42/a.gif", "GIF89a");
  TJOXProvider* p = GetGlobalProvider();
  TThreadDataSource* ds = p->GetThreadDataSource("42");

  ds->OnPostLoaded = [](TThreadDataSource*, TPostData*, int) {};
  EXPECT_FALSE(p->DeleteThread("42"));
  EXPECT_TRUE(files::FileExists(fDir + "data/f42.dat"));
  EXPECT_TRUE(files::FileExists(fDir + "imgCache/th42/a.gif"));
  EXPECT_EQ(p->GetThreadDataSource("42"), ds);

  ds->OnPostLoaded = nullptr;
  // Without a listener, the thread file, its imgCache/th42 folder and the source itself are all
  // removed.
  EXPECT_TRUE(p->DeleteThread("42"));
  EXPECT_FALSE(files::FileExists(fDir + "data/f42.dat"));
  EXPECT_FALSE(files::DirectoryExists(fDir + "imgCache/th42"));
  EXPECT_EQ(p->Threads().count("42"), 0u);

  // Ids that are not numbers name no file: nothing is created or deleted.
  WriteFileBytes(fDir + "victim.dat", "keep");
  WriteFileBytes(fDir + "data/fvictim.dat", "keep");
  // Path parts, empty, non-numeric and spaced ids are all refused, and neither file named victim
  // is touched.
  for (const char* id : {"../victim", "..\\..\\victim", "", "victim", "4 2", "42/../../victim"}) {
    EXPECT_FALSE(p->DeleteThread(id)) << id;
  }
  EXPECT_TRUE(p->Threads().empty());
  EXPECT_TRUE(files::FileExists(fDir + "victim.dat"));
  EXPECT_TRUE(files::FileExists(fDir + "data/fvictim.dat"));

  // A deleted thread is not written back at shut-down.
  FreeGlobalProvider();
  EXPECT_FALSE(files::FileExists(fDir + "data/f42.dat"));
}

// ---------------------------------------------------------------- against the fake forum

struct ListRecorder {
  int lists = 0;
  std::vector<int> errors;
  TForumList last;
  std::vector<std::string> names;

  // Each list callback counts itself, keeps a copy of the list and rebuilds names, so names always
  // reflects only the latest list.
  TListResultEvent Listener() {
    return [this](TJOXProvider*, const TForumList& l) {
      ++lists;
      last = l;
      names.clear();
      for (TForumData* f : l) names.push_back(f->forumName());
    };
  }
  TErrorEvent Errors() {
    return [this](TJOXProvider*, int code) { errors.push_back(code); };
  }
};

// Points the forum scripts at a local fake server for every test. NextRun applies them again
// because ResetEngineState returns the URL globals to their start values.
class ProviderOnlineTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    UseServer();
  }
  // The provider is freed before the server stops, and the base tear-down then waits for the HTTP
  // workers.
  void TearDown() override {
    FreeGlobalProvider();
    srv.Stop();
    ProviderTest::TearDown();
  }
  void UseServer() {
    mainUrls.Script1URL = srv.BaseUrl() + "/s1.php";
    mainUrls.Script2URL = srv.BaseUrl() + "/s2.php";
  }
  // The next run of the program, on the same folder and forum.
  void NextRun() {
    ResetEngineState();
    UseServer();
  }
  // Pumps until the server has seen at least n requests, giving up after 10 s.
  bool WaitRequests(std::size_t n) {
    return pump.RunUntil([&] { return srv.RequestCount() >= n; }, std::chrono::seconds(10));
  }
  bool Idle() {
    return pump.RunUntil([] { return !GetGlobalProvider()->MainHttp().IsBusy(); }, std::chrono::seconds(10));
  }
  std::string ForumListFile() const { return fDir + "data/ForumList.txt"; }

  FakeServer srv;
};

TEST_F(ProviderOnlineTest, ForumListIsFetchedCachedAndServedOfflineWithoutARequest) {
  const std::string reply = fixtures::ForumListReply({{"1", "Flood & <Talk>"}, {"2", S("Новости"_cp)}});
  srv.Route("GET", "/s2.php", "forumlist=1", Reply::Text(reply));
  TJOXProvider* p = GetGlobalProvider();
  ListRecorder rec;
  // The first call of a run goes to the server. The listener fires only after the reply has been
  // delivered through the pump.
  p->GetListOfForums(rec.Listener(), rec.Errors());
  ASSERT_TRUE(pump.RunUntil([&] { return rec.lists == 1; }));
  EXPECT_EQ(rec.names, (std::vector<std::string>{"Flood & <Talk>", S("Новости"_cp)}));
  EXPECT_TRUE(rec.errors.empty());
  // The raw reply is cached verbatim in data/ForumList.txt.
  EXPECT_EQ(ReadFileBytes(ForumListFile()), reply);
  EXPECT_EQ(p->GetForumName("2"), S("Новости"_cp));
  // The listed forums are the data sources' own.
  EXPECT_EQ(rec.last[0], &p->GetForumDataSource("1", false)->Data());

  // Offline, the list is served from memory at once: lists reaches 2 without any pumping.
  p->SetWorkOffline(true);
  p->GetListOfForums(rec.Listener(), rec.Errors());
  EXPECT_EQ(rec.lists, 2);
  EXPECT_EQ(rec.names.size(), 2u);

  // The next run, offline: the forums are known from the cache at once.
  NextRun();
  p = GetGlobalProvider();
  ASSERT_TRUE(_gWorkOffline);
  EXPECT_EQ(p->GetForumName("1"), "Flood & <Talk>");
  p->GetListOfForums(rec.Listener(), rec.Errors());
  EXPECT_EQ(rec.lists, 3);
  EXPECT_EQ(rec.names, (std::vector<std::string>{"Flood & <Talk>", S("Новости"_cp)}));
  // Across both runs only the first call ever reached the server.
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST_F(ProviderOnlineTest, FirstOnlineCallOfARunAsksTheServerEvenWithACachedList) {
  files::ForceDirectories(fDir + "data");
  WriteFileBytes(ForumListFile(), fixtures::ForumListReply({{"1", "Old"}}));
  const std::string reply = fixtures::ForumListReply({{"1", "New"}, {"4", "Added"}});
  srv.Route("GET", "/s2.php", "forumlist=1", Reply::Text(reply));
  TJOXProvider* p = GetGlobalProvider();
  EXPECT_EQ(p->GetForumName("1"), "Old");

  ListRecorder rec;
  p->GetListOfForums(rec.Listener(), rec.Errors());
  // Even with a cached list, the first online call of a run waits for the server, so nothing is
  // delivered before the pump runs.
  EXPECT_EQ(rec.lists, 0);
  ASSERT_TRUE(pump.RunUntil([&] { return rec.lists == 1; }));
  EXPECT_EQ(rec.names, (std::vector<std::string>{"New", "Added"}));
  EXPECT_EQ(srv.Requests()[0].query, "forumlist=1");

  // Later calls of the run use the cache.
  p->GetListOfForums(rec.Listener(), rec.Errors());
  EXPECT_EQ(rec.lists, 2);
  EXPECT_EQ(rec.names, (std::vector<std::string>{"New", "Added"}));
  EXPECT_EQ(srv.RequestCount(), 1u);
}

// A forum list that never ends, or trickles for ever, ends at its size cap or deadline with
// an error for the requester; the cached list stays as it was.
TEST_F(ProviderOnlineTest, HostileForumListIsCutOffAndTheCacheKept) {
  struct Case {
    const char* name;
    Reply reply;
    int code;
  };
  const Case cases[] = {
      {"endless", Reply::Endless(fixtures::ForumListReply({{"1", "Spam"}})), inet::ERROR_REPLY_TOO_LARGE},
      {"trickling", Reply::Endless("x", 5), inet::ERROR_INTERNET_TIMEOUT},
  };
  files::ForceDirectories(fDir + "data");
  const std::string cached = fixtures::ForumListReply({{"1", "Old"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(ForumListFile(), cached);
    srv.ClearRoutes();
    srv.Route("GET", "/s2.php", "forumlist=1", c.reply);
    NextRun();
    // Set after NextRun, because the reset restores the default limits. A 256 KiB cap and a 400 ms
    // deadline keep the test short: the endless reply hits the cap and the trickling one the
    // deadline.
    SetRequestLimits(rkExport, {256 << 10, 400});
    TJOXProvider* p = GetGlobalProvider();
    ListRecorder rec;
    p->GetListOfForums(rec.Listener(), rec.Errors());
    ASSERT_TRUE(pump.RunUntil([&] { return !rec.errors.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(rec.errors, std::vector<int>{c.code});
    EXPECT_FALSE(GetInternetErrorMsg(c.code).empty());
    EXPECT_EQ(rec.lists, 0);
    // The aborted download leaves the cached file untouched.
    EXPECT_EQ(ReadFileBytes(ForumListFile()), cached);
  }
}

TEST_F(ProviderOnlineTest, ServerBusyIsRefusedBeforeAnythingIsSent) {
  Reply held = Reply::Text(fixtures::ForumListReply({{"1", "One"}}));
  held.hold = true;
  srv.Route("GET", "/s2.php", "forumlist=1", held);
  TJOXProvider* p = GetGlobalProvider();
  ListRecorder first, second;
  // The held reply keeps the first request in flight, so the main HTTP tool stays busy.
  p->GetListOfForums(first.Listener(), first.Errors());
  ASSERT_TRUE(WaitRequests(1));
  try {
    // A second request while the first is in flight throws EAbort with the server-busy message,
    // sends nothing and never calls its listener.
    p->GetListOfForums(second.Listener(), second.Errors());
    ADD_FAILURE() << "no refusal";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), S("Сервер занят."_cp));
  }
  srv.ReleaseHeld();
  ASSERT_TRUE(pump.RunUntil([&] { return first.lists == 1; }));
  EXPECT_EQ(second.lists, 0);
  EXPECT_EQ(srv.RequestCount(), 1u);
}

TEST_F(ProviderOnlineTest, AFailedForumListIsReportedAndNotCached) {
  struct Case {
    Reply reply;
    int code;
  };
  // A status-200 page that holds no forum list is reported as -1. An HTTP error is reported as its
  // status code.
  const Case cases[] = {
      {Reply::Text("<html><body>Database error</body></html>"), -1},
      {Reply::Status(500, "oops"), 500},
  };
  files::ForceDirectories(fDir + "data");
  for (const auto& c : cases) {
    srv.ClearRoutes();
    srv.Route("GET", "/s2.php", "forumlist=1", c.reply);
    NextRun();
    TJOXProvider* p = GetGlobalProvider();
    ListRecorder rec;
    p->GetListOfForums(rec.Listener(), rec.Errors());
    ASSERT_TRUE(pump.RunUntil([&] { return !rec.errors.empty(); })) << c.code;
    EXPECT_EQ(rec.errors, std::vector<int>{c.code});
    EXPECT_EQ(rec.lists, 0);
    // Neither failure writes a cache file.
    EXPECT_FALSE(files::FileExists(ForumListFile()));
  }
}

TEST_F(ProviderOnlineTest, ForumListAndNewsErrorsReachTheirOwnRequesters) {
  Reply held = Reply::Status(503);
  held.hold = true;
  srv.Route("GET", "/s2.php", "forumlist=1", held);
  srv.Route("GET", "/s1.php", Reply::Status(500));
  TJOXProvider* p = GetGlobalProvider();
  ListRecorder rec;
  p->GetListOfForums(rec.Listener(), rec.Errors());
  ASSERT_TRUE(WaitRequests(1));
  // News asked for while the forum list is in flight.
  THTTPTool http;
  TRenewList news;
  std::vector<int> newsErrors;
  // News go through their own HTTP tool, so they are not refused while the forum list is in
  // flight. Each error reaches only its own callback.
  p->PerformUpdate(&news, &http, [&](TJOXProvider*, int code) { newsErrors.push_back(code); });
  ASSERT_TRUE(pump.RunUntil([&] { return !newsErrors.empty(); }));
  srv.ReleaseHeld();
  ASSERT_TRUE(pump.RunUntil([&] { return !rec.errors.empty(); }));
  EXPECT_EQ(newsErrors, std::vector<int>{500});
  EXPECT_EQ(rec.errors, std::vector<int>{503});
}

TEST_F(ProviderOnlineTest, ThreadListOfAForumReachesItsWindow) {
  fixtures::FxThread t;
  t.id = "77";
  t.title = "Topic";
  t.replies = 4;
  srv.Route("GET", "/s2.php", "forum=5", Reply::Text(fixtures::ThreadListReply({t})));
  std::vector<UINT> got;
  const TThreadList* list = nullptr;
  // A registered window receives CM_FORUMDATARECIEVED with the thread list in lParam.
  HWND w = messages::RegisterWindow([&](UINT msg, WPARAM, LPARAM lp) -> LRESULT {
    got.push_back(msg);
    if (msg == CM_FORUMDATARECIEVED) list = reinterpret_cast<const TThreadList*>(lp);
    return 0;
  });
  TJOXProvider* p = GetGlobalProvider();
  p->GetListOfThreadsEx("5", w);
  ASSERT_TRUE(pump.RunUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<UINT>{CM_FORUMDATARECIEVED});
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->Title(), "Topic");
  // The request adds a thread limit of 100 to the forum id.
  EXPECT_EQ(srv.Requests()[0].query, "forum=5&tlimit=100");
  // The forum's data source keeps the thread it received.
  EXPECT_EQ(p->GetForumDataSource("5", false)->Count(), 1);
  messages::UnregisterWindow(w);
}

TEST_F(ProviderOnlineTest, NewsArriveWithTheirBlueTimeStoredAndAFutureBlueTimeIsDropped) {
  fixtures::FxNewsItem item{"3", "501", "77", "Title & co", "Author", "1700000000", "", ""};
  // The bare query, without bluetime, gets an empty news reply. Any other query gets one item and
  // the new stamp 1700000123.
  srv.Route("GET", "/s1.php", [&](const testsupport::Request& r) {
    if (r.query.empty()) return Reply::Text(fixtures::NewsReply({}, ""));
    return Reply::Text(fixtures::NewsReply({item}, "1700000123"));
  });
  TIniFile(GetConfigFileName()).WriteString("Session", "BlueTime", "1600000000");
  TJOXProvider* p = GetGlobalProvider();
  // The name is set on forum 3's data source so the news item can be matched to a known forum.
  p->GetForumDataSource("3", true)->Data().SetForumName("Flood");
  int calls = 0;
  TRenewList* got = nullptr;
  std::vector<int> errors;
  p->OnUpdateRecieved = [&](TJOXProvider*, TRenewList* l) {
    ++calls;
    got = l;
  };
  auto onError = [&](TJOXProvider*, int code) { errors.push_back(code); };

  THTTPTool http;
  TRenewList news;
  LastUpdateTime = "1600000000";
  EXPECT_TRUE(p->PerformUpdate(&news, &http, onError));
  ASSERT_TRUE(pump.RunUntil([&] { return calls == 1; }));
  // The held stamp goes out as bluetime, together with a limit of 500 messages.
  EXPECT_EQ(srv.Requests()[0].query, "bluetime=1600000000&mlimit=500");
  EXPECT_EQ(got, &news);
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0]->thread.Title(), "Title & co");
  // The news item takes its forum name from the existing data source for forum 3.
  EXPECT_EQ(news[0]->forum.forumName(), "Flood");
  EXPECT_EQ(news[0]->post.PostID(), "501");
  EXPECT_EQ(LastUpdateTime, "1700000123");
  // The next query asks from the new stamp at once, but the file keeps the old one until the
  // news are stored by whoever keeps them: a run killed before then is sent them again. A
  // save of the settings meanwhile does not carry the held stamp either.
  EXPECT_TRUE(p->UpdateTimeHeld());
  EXPECT_EQ(Ini("Session", "BlueTime"), "1600000000");
  p->SetNeedAutoupdate(false);
  EXPECT_EQ(Ini("Session", "BlueTime"), "1600000000");
  EXPECT_EQ(Ini("Session", "AutoUpdate"), "0");
  // SaveUpdateTime is the call that writes the held stamp to the file and releases the hold.
  p->SaveUpdateTime();
  EXPECT_FALSE(p->UpdateTimeHeld());
  EXPECT_EQ(Ini("Session", "BlueTime"), "1700000123");

  // A time stamp from the future goes: the bare query is sent. An answer without a time
  // stamp leaves the stored one as it is.
  LastUpdateTime = DateTimeToTimeStampStr(Now() + 30);
  EXPECT_TRUE(p->PerformUpdate(&news, &http, onError));
  ASSERT_TRUE(pump.RunUntil([&] { return calls == 2; }));
  EXPECT_EQ(srv.Requests()[1].query, "");
  EXPECT_TRUE(news.empty());
  // The future stamp is cleared rather than kept. The answer carries no stamp, so the file keeps
  // the last saved one.
  EXPECT_EQ(LastUpdateTime, "");
  EXPECT_EQ(Ini("Session", "BlueTime"), "1700000123");
  EXPECT_TRUE(errors.empty());

  // An error page with status 200 is a failure, not "nothing new": nothing is delivered and
  // the time stamp stays for the next query.
  srv.Route("GET", "/s1.php", Reply::Text("<html><body>Service Unavailable</body></html>"));
  LastUpdateTime = "1700000123";
  EXPECT_TRUE(p->PerformUpdate(&news, &http, onError));
  ASSERT_TRUE(pump.RunUntil([&] { return !errors.empty(); }));
  // The error page is reported as -1, and calls stays at 2, so nothing was delivered.
  EXPECT_EQ(errors, std::vector<int>{-1});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(LastUpdateTime, "1700000123");
}

TEST_F(ProviderOnlineTest, NewsClientOutlivingTheProviderHearsNothing) {
  Reply held = Reply::Text(fixtures::NewsReply({}, "1700000123"));
  held.hold = true;
  srv.Route("GET", "/s1.php", held);
  THTTPTool http;
  TRenewList news;
  int calls = 0;
  GetGlobalProvider()->OnUpdateRecieved = [&](TJOXProvider*, TRenewList*) { ++calls; };
  GetGlobalProvider()->PerformUpdate(&news, &http, nullptr);
  ASSERT_TRUE(WaitRequests(1));
  // The provider is freed while the news reply is held. The reply then arrives for nobody: the
  // callback never runs and LastUpdateTime is not set.
  FreeGlobalProvider();
  srv.ReleaseHeld();
  ASSERT_TRUE(pump.RunUntil([&] { return !http.IsBusy(); }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(LastUpdateTime, "");
}

}  // namespace
