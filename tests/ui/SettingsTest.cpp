// The settings dialog, the about box and the profile window: the plain rules as tables, then
// the windows offscreen with the Qt main loop and scripted message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/FileUtil.h"
#include "engine/HTTPTools.h"
#include "engine/JOXGlobals.h"
#include "engine/JOXPersonalSettings.h"
#include "engine/JOXTypes.h"
#include "engine/JoxProviderDM.h"
#include "engine/PMTools.h"
#include "engine/UserList.h"
#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtText.h"
#include "tests/support/FakeServer.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FormAbout.h"
#include "ui/FormUserData.h"
#include "ui/FrmSettings.h"

namespace {

using testsupport::S;

// ================================================================ plain logic

TEST(SettingsFields, FallbacksForTextThatIsNotANumber) {
  // FieldValue trims spaces before parsing (" 45 " gives 45), and falls back to its second
  // argument when the text is empty or not a number ("abc" with 30 gives 30).
  EXPECT_EQ(settings::FieldValue("8080", 0), 8080);
  EXPECT_EQ(settings::FieldValue(" 45 ", 30), 45);
  EXPECT_EQ(settings::FieldValue("", 0), 0);
  EXPECT_EQ(settings::FieldValue("abc", 30), 30);
  // An empty page-size field falls back to 50. The PM interval is minutes times 60000, so "20"
  // becomes 1200000. It is -1 when the box is unchecked or the minutes are not a number.
  EXPECT_EQ(settings::MessagesOnPageOf(""), 50);
  EXPECT_EQ(settings::MessagesOnPageOf("30"), 30);
  EXPECT_EQ(settings::PMIntervalOf(true, "20"), 1200000);
  EXPECT_EQ(settings::PMIntervalOf(false, "20"), -1);
  EXPECT_EQ(settings::PMIntervalOf(true, "x"), -1);
}

// Only an exact, case-sensitive match of a known property name gets a Russian caption. Any other
// name, such as "Hobby" or "total posts", comes back exactly as given.
TEST(ProfilePage, CaptionsOfKnownNamesOthersUnchanged) {
  EXPECT_EQ(userdata::GetPropertyName("Total posts"), S("Всего сообщений:"_cp));
  EXPECT_EQ(userdata::GetPropertyName("User group id"), S("Идентификатор группы"_cp));
  EXPECT_EQ(userdata::GetPropertyName("total posts"), "total posts");  // case-sensitive
  EXPECT_EQ(userdata::GetPropertyName("Hobby"), "Hobby");
}

// Each row pairs a server value with the HTML expected. "<br>" stays as markup, other tags are
// escaped into visible text, and existing entities are not escaped a second time.
TEST(ProfilePage, ServerTextIsShownAsTextWithItsLineBreaks) {
  struct {
    const char* name;
    std::string value;
    std::string want;
  } const cases[] = {
      {"plain", S("Москва"_cp), S("Москва"_cp)},
      {"line breaks stay", "a<br>b", "a<br>b"},
      {"markup becomes text", "<script>x()</script>", "&lt;script&gt;x()&lt;/script&gt;"},
      {"entities are not doubled", "Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"a picture of a local file is not loaded", "<img src=\"/etc/passwd\">", "&lt;img src=&quot;/etc/passwd&quot;&gt;"},
  };
  // The row name goes into the failure message, so a failing row can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(userdata::ProfileValueToHTML(c.value), c.want) << c.name;
}

// The nick holds both a tag and an ampersand, so the heading must show "&lt;b&gt;" and "&amp;".
// The "noavatar" id must give no picture, even though an avatar path is set.
TEST(ProfilePage, NickEscapedNoAvatarAndRegistrationRow) {
  TUserData u(S("<b>Вася&"_cp));
  u.Add("Location", "Moscow");
  u.Add("Hobby", "<i>x</i>");
  u.SetAvatarID("noavatar");
  u.SetAvatar("profile\\avatar\\a.gif");
  std::string page = userdata::BuildProfilePage(u);
  // Streaming the page into the failure message prints the whole built page when the heading is
  // not found.
  EXPECT_NE(page.find(S("<H4>&lt;b&gt;Вася&amp;</H4>"_cp)), std::string::npos) << page;
  // No raw "<b>" may appear anywhere, so the nick is never passed through as markup.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // A known property gets its caption in the first cell. An unknown one ("Hobby") keeps its own
  // name and has its value escaped.
  EXPECT_NE(page.find(S("<TR><TD>Проживает:</TD><TD>Moscow</TD></TR>"_cp)), std::string::npos);
  EXPECT_NE(page.find("<TR><TD>Hobby</TD><TD>&lt;i&gt;x&lt;/i&gt;</TD></TR>"), std::string::npos);
  // Without a registration date the row is left out altogether, not shown empty.
  EXPECT_EQ(page.find("Дата регистрации:"_cp), std::string::npos);
  // The three closing tags are 8 + 7 + 7 = 22 characters, so rfind landing at size() - 22 proves
  // the page ends with them.
  EXPECT_EQ(page.rfind("</TABLE></BODY></HTML>"), page.size() - 22);

  // The expected cell is built with StrTimeStampToDateTimeStr from the same timestamp string,
  // rather than with a fixed date text.
  u.SetRegistrationDate("1000000000");
  page = userdata::BuildProfilePage(u);
  EXPECT_NE(page.find(S("<TD>Дата регистрации:</TD><TD>"_cp) + StrTimeStampToDateTimeStr("1000000000")),
            std::string::npos);
}

// A picture is given only when an id is set and the path lies under profile\avatar. The path is
// expanded with ExpandPathBase and followed by three non-breaking spaces.
TEST(ProfilePage, AvatarOnlyFromTheAvatarFolder) {
  TUserData u("v");
  u.SetAvatarID("12");
  u.SetAvatar("profile\\avatar\\12.gif");
  EXPECT_EQ(userdata::GetAvatarStr(u),
            "<img src=\"" + ExpandPathBase("profile\\avatar\\12.gif") + "\"> &nbsp;&nbsp;&nbsp;");
  // A path that climbs out with "..\\" is refused with an empty string.
  u.SetAvatar("..\\..\\etc\\x.gif");
  EXPECT_EQ(userdata::GetAvatarStr(u), "");
  u.SetAvatar("profile\\avatar\\12.gif");
  // Even a valid avatar path gives no picture once the id is empty.
  u.SetAvatarID("");
  EXPECT_EQ(userdata::GetAvatarStr(u), "");
}

// ================================================================ windows

class SettingsTest : public testsupport::WindowTest {
 protected:
  SettingsTest() : WindowTest("jox-settings") {}
  // Each test starts from PM and personal settings loaded from the home folder and saved once, so
  // a configuration file is on disk for Ini() and IniValue() to compare against.
  void SetUp() override {
    WindowTest::SetUp();
    provider = GetGlobalProvider();
    _gWorkOffline = true;  // the profile window asks the server for nothing
    LoadPMSettings();
    provider->PersonalSettings().LoadSettings(_gHomeDir());
    provider->SaveSettings();
  }

  std::string Ini() const { return ReadFileBytes(provider->IniFileName()); }
  std::string IniValue(const char* section, const char* key) const {
    return TIniFile(provider->IniFileName()).ReadString(section, key, "<none>");
  }

  // Shows the dialog modally, runs act inside and returns the modal result.
  int RunDialog(TFormSettings& form, std::function<void()> act) {
    form.FormShow();
    // The action is queued with a zero timer, so it runs inside ShowModal's loop once the dialog
    // is up. If the action leaves the dialog open, the test fails and closes it, so ShowModal
    // still returns.
    QTimer::singleShot(0, [&form, act] {
      act();
      if (form.ModalResult() == mrNone) {
        ADD_FAILURE() << "the dialog is still open";
        form.close();
      }
    });
    return form.ShowModal();
  }

  // provider is the global provider, taken in SetUp.
  TJOXProvider* provider = nullptr;
  // dlg records every message box the code shows, in Asked() and Last(), and replies with the
  // answer set by AnswerMessage.
  dialogs::ScriptedDialogs dlg;
};

// Accepting copies the changed controls into the globals and writes them under "Session". The
// read-ahead flag is written to the separate UserSettings.ini.
TEST_F(SettingsTest, OkWritesTheGlobalsAndTheConfiguration) {
  LoadImages = true;
  nCachePeriod = 60;
  // The read-ahead value is captured first, so the test flips it whichever way it starts.
  const bool readAhead = provider->PersonalSettings().NeedReadAhead();
  TFormSettings form;
  const int r = RunDialog(form, [&] {
    EXPECT_TRUE(form.cbLoadImages->isChecked());
    EXPECT_EQ(form.edCachePeriod->value(), 60);
    form.cbLoadImages->setChecked(false);
    form.edCachePeriod->setValue(45);
    form.cbReadAhead->setChecked(!readAhead);
    form.btnOk->click();
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_FALSE(LoadImages);
  EXPECT_EQ(nCachePeriod, 45);
  EXPECT_EQ(IniValue("Session", "LoadImages"), "0");
  EXPECT_EQ(IniValue("Session", "CacheInterval"), "45");
  // The personal file, read with a default of false, must agree with the provider's in-memory
  // flag.
  EXPECT_EQ(TIniFile(_gHomeDir() + "UserSettings.ini").ReadBool("Preferences", "NeedReadAhead", false),
            provider->PersonalSettings().NeedReadAhead());
  EXPECT_EQ(provider->PersonalSettings().NeedReadAhead(), !readAhead);
  EXPECT_EQ(dlg.Asked().size(), 0u);  // no proxy change, no notice
}

// Refused before anything changes (a password the configuration cannot keep), or refused by a
// save that fails half-way (a sound file whose name holds a line break, which the settings
// file cannot keep): either way the dialog stays open and nothing of it stays after "Отмена".
TEST_F(SettingsTest, ARefusedAcceptLeavesTheDialogOpenAndChangesNothing) {
  // The sound file really is written, so the refusal comes from the line break in its name and not
  // from a missing file.
  const std::string oddSound = fDir + "ring\nbell.wav";
  WriteFileBytes(oddSound, "RIFF");
  // Each case gives the expected message and whether the files must stay byte-identical. The
  // failed save writes its old settings back, so for that case the values are checked one by one
  // instead.
  struct Case {
    const char* what;
    int passwordLength;
    std::string sound;
    std::string message;
    bool filesUntouched;  // a failed save writes the settings it had back, defaults included
  } cases[] = {
      {"password", 300, "", S("Пароль прокси-сервера слишком длинный: не более 256 символов."_cp), true},
      {"failed save", 10, oddSound, S("Недопустимое имя звукового файла."_cp), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Boxes recorded by the previous case are cleared, so the count of exactly one box holds per
    // case.
    dlg.Clear();
    LoadImages = true;
    nCachePeriod = 60;
    const bool openNews = provider->OpenNewsOnStart();
    const bool readAhead = provider->PersonalSettings().NeedReadAhead();
    const int pmInterval = _gPMSettings.iUpdateInterval;
    // Both the globals and the two files are snapshotted before the dialog opens, to compare after
    // cancelling.
    const std::string ini = Ini();
    auto personalFile = [] {
      std::string bytes;  // none while nothing personal was written
      TryReadFileBytes(_gHomeDir() + "UserSettings.ini", bytes);
      return bytes;
    };
    const std::string personal = personalFile();
    const std::string pm = IniValue("Private Messages", "PMUpdateInterval");
    TFormSettings form;
    // Every kind of setting is changed, the proxy included, so any part applied before the refusal
    // would still show after cancel.
    const int r = RunDialog(form, [&] {
      form.cbLoadImages->setChecked(false);
      form.edCachePeriod->setValue(45);
      form.cbOpenNews->setChecked(!openNews);
      form.cbReadAhead->setChecked(!readAhead);
      form.cbCheckPMNews->setChecked(true);
      form.edtPMInterval->setValue(77);
      form.cbUseProxy->click();
      form.edProxyUrl->setText("proxy.test");
      // 300 characters is more than the 256 the message names. The other case uses 10, so that it
      // gets past this check.
      form.edPassword->setText(QString(c.passwordLength, 'x'));
      if (!c.sound.empty()) form.edtSoundFile->setText(fromCp(c.sound));
      // The answer is set before btnOk is clicked, because the refusal's box is shown during the
      // click.
      dlg.AnswerMessage(dialogs::IDOK);
      form.btnOk->click();
      EXPECT_EQ(form.ModalResult(), mrNone);  // still open
      ASSERT_EQ(dlg.Asked().size(), 1u);
      EXPECT_EQ(dlg.Last().text, c.message);
      // BitBtn2 is the "Отмена" button, so the modal result must be mrCancel.
      form.BitBtn2->click();
    });
    EXPECT_EQ(r, mrCancel);
    // Refused and then cancelled: nothing of it stayed, in the session or in the files.
    EXPECT_EQ(_GlobalProxy.sProxyURL, "");
    EXPECT_TRUE(LoadImages);
    EXPECT_EQ(nCachePeriod, 60);
    EXPECT_EQ(provider->OpenNewsOnStart(), openNews);
    EXPECT_EQ(provider->PersonalSettings().NeedReadAhead(), readAhead);
    EXPECT_EQ(_gPMSettings.iUpdateInterval, pmInterval);
    EXPECT_EQ(_gPMSettings.sSoundFile, "");
    // The password refusal happens before anything is written, so both files are byte-identical.
    // The failed save instead leaves each key holding its old value.
    if (c.filesUntouched) {
      EXPECT_EQ(Ini(), ini);
      EXPECT_EQ(personalFile(), personal);
      EXPECT_EQ(IniValue("Private Messages", "PMUpdateInterval"), pm);
    } else {
      // "1" and "60" match the LoadImages = true and nCachePeriod = 60 set at the start of the
      // case.
      EXPECT_EQ(IniValue("Session", "LoadImages"), "1");
      EXPECT_EQ(IniValue("Session", "CacheInterval"), "60");
      EXPECT_EQ(IniValue("Connection", "ProxyServer"), "");
      EXPECT_EQ(IniValue("Private Messages", "PMUpdateInterval"), std::to_string(pmInterval));
      EXPECT_EQ(IniValue("Private Messages", "PMSoundFile"), "");
      // The key is read with the opposite default, so a missing key fails the check.
      EXPECT_EQ(TIniFile(_gHomeDir() + "UserSettings.ini").ReadBool("Preferences", "NeedReadAhead", !readAhead), readAhead);
    }
  }
}

// "Отмена" and Esc (pressed in a field) both leave every setting as it was; Enter presses
// "Принять" wherever the focus is, except on a button, which it presses instead.
TEST_F(SettingsTest, EnterAcceptsEscAndCancelChangeNothing) {
  using Control = QWidget* (*)(TFormSettings&);
  // control picks the widget from the form. A key of 0 means the widget is clicked as a button;
  // any other key is sent to it after it is focused.
  struct Case {
    const char* name;
    Control control;
    int key;  // 0: the control is clicked
    bool accepts;
  } const cases[] = {
      {"Отмена", [](TFormSettings& f) -> QWidget* { return f.BitBtn2; }, 0, false},
      {"Esc", [](TFormSettings& f) -> QWidget* { return f.edCachePeriod; }, Qt::Key_Escape, false},
      {"Enter, check box", [](TFormSettings& f) -> QWidget* { return f.cbLoadImages; }, Qt::Key_Return, true},
      {"Enter, number field", [](TFormSettings& f) -> QWidget* { return f.edCachePeriod; }, Qt::Key_Return, true},
      {"Enter, text field", [](TFormSettings& f) -> QWidget* { return f.edtSoundFile; }, Qt::Key_Enter, true},
      {"Enter, drop-down list", [](TFormSettings& f) -> QWidget* { return f.cbPostsOnPage; }, Qt::Key_Return, true},
      {"Enter, accept button", [](TFormSettings& f) -> QWidget* { return f.btnOk; }, Qt::Key_Return, true},
      {"Enter, cancel button", [](TFormSettings& f) -> QWidget* { return f.BitBtn2; }, Qt::Key_Return, false},
  };
  // Each case starts from LoadImages true and a cache period of 60, and changes both, so an
  // accepted or cancelled result shows in both values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadImages = true;
    nCachePeriod = 60;
    const std::string before = Ini();
    TFormSettings form;
    const int r = RunDialog(form, [&] {
      form.cbLoadImages->setChecked(false);
      form.edCachePeriod->setValue(45);
      // Only the cancelling cases toggle the proxy, so an accepting case never brings up the
      // restart notice. A cancelling case still has an unsaved proxy change to drop.
      if (!c.accepts) form.cbUseProxy->click();
      QWidget* w = c.control(form);
      if (c.key == 0) {
        // Only the BitBtn2 case uses key 0, so the cast always meets a push button.
        static_cast<QPushButton*>(w)->click();
        return;
      }
      // Focus is set first, because Enter and Esc act on the focused widget. With Enter on BitBtn2
      // the focused button is pressed, which cancels.
      w->setFocus();
      QTest::keyClick(w, static_cast<Qt::Key>(c.key));
    });
    // Accepting gives mrOk, LoadImages false and 45. Otherwise the result is mrCancel, true and
    // 60.
    EXPECT_EQ(r, c.accepts ? mrOk : mrCancel);
    EXPECT_EQ(LoadImages, !c.accepts);
    EXPECT_EQ(nCachePeriod, c.accepts ? 45 : 60);
    // An accepted dialog is checked through one key; a cancelled one by comparing the whole file.
    if (c.accepts)
      EXPECT_EQ(IniValue("Session", "CacheInterval"), "45");
    else
      EXPECT_EQ(Ini(), before);
  }
}

// The settings dialog has a fixed border: it keeps its size on every window system.
TEST_F(SettingsTest, TheDialogKeepsItsSize) {
  TFormSettings form;
  QSize size, min, max;
  RunDialog(form, [&] {
    size = form.size();
    min = form.minimumSize();
    max = form.maximumSize();
    form.BitBtn2->click();
  });
  // A non-empty size rules out the case where the minimum, maximum and size all pass as equal
  // because they are empty.
  EXPECT_FALSE(size.isEmpty());
  // Minimum and maximum sizes equal to the shown size are what keep the dialog from being resized.
  EXPECT_EQ(min, size);
  EXPECT_EQ(max, size);
}

TEST_F(SettingsTest, UncheckingTheProxyStoresNoneAndTellsAboutTheRestart) {
  // The proxy starts set, with port 3128 and a user, so the dialog opens with the box checked and
  // the port shown.
  _GlobalProxy = {"proxy.test", 3128, "u", "p"};
  TFormSettings form;
  RunDialog(form, [&] {
    EXPECT_TRUE(form.cbUseProxy->isChecked());
    EXPECT_EQ(form.edProxyPort->text(), "3128");
    // Unchecking both disables and clears the URL field.
    form.cbUseProxy->click();
    EXPECT_FALSE(form.edProxyUrl->isEnabled());
    EXPECT_TRUE(form.edProxyUrl->text().isEmpty());
    // The restart notice is answered before accepting, since it is shown during the click.
    dlg.AnswerMessage(dialogs::IDOK);
    form.btnOk->click();
  });
  // Every proxy field is cleared, the port to 0, and saved as "" and "0".
  EXPECT_EQ(_GlobalProxy.sProxyURL, "");
  EXPECT_EQ(_GlobalProxy.iProxyPort, 0);
  EXPECT_EQ(_GlobalProxy.sProxyUser, "");
  EXPECT_EQ(IniValue("Connection", "ProxyServer"), "");
  EXPECT_EQ(IniValue("Connection", "ProxyPort"), "0");
  ASSERT_EQ(dlg.Asked().size(), 1u);
  EXPECT_EQ(dlg.Last().text, S("Настройки Прокси-сервера вступят в силу только после перезапуска программы."_cp));
}

TEST_F(SettingsTest, PrivateMessagesPostsPerPageAndSoundFile) {
  const std::string wav = fDir + "ding.wav";
  WriteFileBytes(wav, "RIFF");
  // 600000 is ten minutes, so the field shows 10.
  _gPMSettings.iUpdateInterval = 600000;
  _gPMSettings.sSoundFile = wav;
  nMessagesOnPage = 25;  // not in the list
  {
    TFormSettings form;
    RunDialog(form, [&] {
      EXPECT_EQ(form.edtPMInterval->value(), 10);
      // A page size missing from the list leaves the drop-down with no selection (-1). Accepting
      // then stores 50.
      EXPECT_EQ(form.cbPostsOnPage->currentIndex(), -1);
      form.cbCheckPMNews->setChecked(false);
      form.edtSoundFile->setText(fromCp(fDir + "missing.wav"));
      form.btnOk->click();
    });
  }
  // Unchecking PM checking stores -1, both in the global and under "Private Messages".
  EXPECT_EQ(_gPMSettings.iUpdateInterval, -1);
  EXPECT_EQ(_gPMSettings.sSoundFile, wav);  // a file that does not exist is not taken
  EXPECT_EQ(nMessagesOnPage, 50);
  EXPECT_EQ(IniValue("Private Messages", "PMUpdateInterval"), "-1");
  {
    TFormSettings form;
    RunDialog(form, [&] {
      // The second dialog opens from the stored values: box unchecked and "50" selected.
      EXPECT_FALSE(form.cbCheckPMNews->isChecked());
      EXPECT_EQ(form.cbPostsOnPage->currentText(), "50");
      form.cbCheckPMNews->setChecked(true);
      form.edtPMInterval->setValue(7);
      form.edtSoundFile->clear();
      form.btnOk->click();
    });
  }
  // Seven minutes are stored as 7 * 60000 = 420000.
  EXPECT_EQ(_gPMSettings.iUpdateInterval, 7 * 60000);
  // An emptied field switches the sound off.
  EXPECT_EQ(_gPMSettings.sSoundFile, "");
  EXPECT_EQ(IniValue("Private Messages", "PMSoundFile"), "");
}

TEST_F(SettingsTest, AboutBoxOpensAndCloses) {
  // Registering fills ClientHooks, which the assert checks before About is called.
  RegisterSettingsWindows();
  ASSERT_TRUE(ClientHooks().About);
  bool seen = false;
  // The about box is modal, so the check is queued before About() and runs in its loop. It finds
  // the box among the top-level widgets, checks its title and version, and presses OK.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<TAboutBox*>(w); box && box->IsModal()) {
        seen = true;
        EXPECT_EQ(box->windowTitle(), fromCp("О программе"_cp));
        EXPECT_EQ(box->Version->text(), fromCp("Версия 2.35"_cp));
        box->OKButton->click();
        return;
      }
    ADD_FAILURE() << "no about box";
  });
  ClientHooks().About();
  EXPECT_TRUE(seen);
  // After About returns, no TAboutBox is left among the top-level widgets, hidden ones included.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TAboutBox*>(w), nullptr);
}

TEST_F(SettingsTest, ProfileWindowShowsTheNickEscapedAndFollowsTheProfile) {
  const std::string nick = S("<i>Петя</i>"_cp);
  {
    TUserDataForm form;
    _gWorkOffline = false;  // queued; with the provider offline again nothing is sent
    form.ShowUser(nick);
    _gWorkOffline = true;
    ASSERT_NE(form.UserData(), nullptr);
    // While the profile is awaited, the nick is already shown, escaped.
    EXPECT_TRUE(form.Waiting());
    EXPECT_NE(form.PageText().find(S("&lt;i&gt;Петя&lt;/i&gt;"_cp)), std::string::npos);
    EXPECT_EQ(form.PageText().find("<i>"), std::string::npos);
    // The profile arrives: the page is rebuilt and the wait ends.
    form.UserData()->Add("Total posts", "17");
    ASSERT_TRUE(provider->UserList().OnProfileLoaded);
    provider->UserList().OnProfileLoaded(&provider->UserList(), form.UserData());
    EXPECT_FALSE(form.Waiting());
    EXPECT_NE(form.PageText().find("17"), std::string::npos);
  }
  EXPECT_FALSE(provider->UserList().OnProfileLoaded);  // cleared with the window

  RegisterSettingsWindows();
  ASSERT_TRUE(ClientHooks().ShowUser);
  bool seen = false;
  // The profile window opened through the hook is modal, so it is found and closed from a queued
  // check, as with the about box.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TUserDataForm*>(w); f && f->IsModal()) {
        seen = true;
        EXPECT_NE(f->PageText().find(S("&lt;i&gt;Петя&lt;/i&gt;"_cp)), std::string::npos);
        f->close();
        return;
      }
    ADD_FAILURE() << "no profile window";
  });
  ClientHooks().ShowUser(nick);
  EXPECT_TRUE(seen);
}

// A member known from the stored user list: offline, or when the request fails, the window
// shows the profile kept on disk and the wait ends; Ctrl+C and Ctrl+Insert copy.
TEST_F(SettingsTest, ProfileWindowShowsTheStoredProfileAndCopies) {
  // Each nick gets a profile saved under fDir/profile, and a user-list record carrying the same
  // user id.
  files::ForceDirectories(fDir + "profile");
  for (const char* nick : {"Bob", "Ann"}) {
    TUserData stored(nick);
    stored.SetUserID(std::string(nick) == "Bob" ? "31" : "32");
    stored.Add("User title", std::string(nick) + " the member");
    stored.SaveProfile();
    auto rec = std::make_unique<TUserData>(nick);
    rec->SetUserID(stored.userID());
    provider->UserList().AddUser(nick, std::move(rec));
  }
  {
    TUserDataForm form;
    form.ShowUser("Bob");
    // Offline, the stored profile is shown at once, with no wait.
    EXPECT_FALSE(form.Waiting());
    EXPECT_NE(form.PageText().find("Bob the member"), std::string::npos);
    // The form is shown and made active, so the key sequences reach it.
    form.show();
    QApplication::setActiveWindow(&form);
    form.Html()->setFocus();
    for (QKeySequence key : {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}) {
      // The clipboard is cleared before each sequence, so the second key cannot pass on the first
      // one's copy.
      QApplication::clipboard()->clear();
      form.Html()->SelectAll();
      QTest::keySequence(&form, key);
      EXPECT_NE(QApplication::clipboard()->text().indexOf(QStringLiteral("Bob the member")), -1) << key.toString().toStdString();
    }
    // Escape pressed in the viewer closes the window.
    QTest::keyClick(form.Html(), Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible()) << "Escape closes the profile window";
  }
  // Online, the request fails: the wait ends and the stored profile stays.
  testsupport::FakeServer srv;
  // The fake server closes the connection without answering, so the profile request fails.
  testsupport::Reply broken;
  broken.closeWithoutAnswer = true;
  srv.Route("GET", "/s3.php", broken);
  // mainUrls is global; it is saved here and restored at the end.
  TUrlSet saved = mainUrls;
  mainUrls.Script3URL = srv.BaseUrl() + "/s3.php";
  _gWorkOffline = false;
  {
    TUserDataForm form;
    form.ShowUser("Ann");
    EXPECT_TRUE(form.Waiting());
    EXPECT_NE(form.PageText().find("Ann the member"), std::string::npos);
    // DoRequestUser sends the queued request. PumpUntil runs the event loop until the wait ends or
    // it gives up.
    provider->UserList().DoRequestUser();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !form.Waiting(); }));
    EXPECT_NE(form.PageText().find("Ann the member"), std::string::npos);
  }
  _gWorkOffline = true;
  // Back offline, the test waits, with a limit of 10000, for HTTPWaitForWorkers(0) before
  // restoring the URLs.
  testsupport::PumpUntil([] { return HTTPWaitForWorkers(0); }, 10000);
  mainUrls = saved;
}

}  // namespace
