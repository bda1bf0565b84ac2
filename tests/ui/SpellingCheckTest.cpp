// The spelling check with the real Russian dictionary: word splitting, what is reported, the
// ignore list in "Custom.dic", and the dialog driven as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "engine/JoxProviderDM.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Spelling.h"
#include "platform/Stream.h"
#include "platform/qt/QtText.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/Dialogs.h"
#include "ui/JOXEdit.h"
#include "ui/SpellDlg.h"

namespace {

// U converts a UTF-8 literal to UTF-16 through QString, since the spelling text holds u16 lines.
std::u16string U(const char* utf8) {
  const QString s = QString::fromUtf8(utf8);
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}
// Utf8 converts back, so results can be compared with UTF-8 literals.
std::string Utf8(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// The speller is run over the lines, collecting each word until NextWord returns an empty one.
// CanRun must then be false, showing the text is used up.
std::vector<std::string> WordsOf(std::vector<std::u16string> lines) {
  TStringSpellText text(std::move(lines));
  TSpeller speller;
  speller.Begin(text);
  std::vector<std::string> words;
  for (std::u16string w = speller.NextWord(); !w.empty(); w = speller.NextWord()) words.push_back(Utf8(w));
  EXPECT_FALSE(speller.CanRun());
  return words;
}

TEST(SpellWordsTest, WordsAreSplitAtTheSeparatorsOnly) {
  using V = std::vector<std::string>;
  // Brackets, '#', '/', spaces, commas, guillemets and the ellipsis split words. '-', '_', '=',
  // '>', '`', '~' and the apostrophe stay inside a word, so "COLOR=" and the last chunk come out
  // whole.
  EXPECT_EQ(WordsOf({U("[COLOR=#FF0000]текст[/COLOR] кто-нибудь, «ёлка»… a_b=c>d`e~f'g")}),
            (V{"COLOR=", "FF0000", "текст", "COLOR", "кто-нибудь", "ёлка", "a_b=c>d`e~f'g"}));
  // Empty lines and lines of only punctuation give no words, and the words run on across lines.
  EXPECT_EQ(WordsOf({U(""), U("  один\tдва  "), U("!?"), U("я")}), (V{"один", "два", "я"}));
  EXPECT_EQ(WordsOf({}), V{});
}

TEST(SpellWordsTest, ReplacingAWordOrALineResumesAtTheChange) {
  TStringSpellText text({U("раз два три")});
  TSpeller speller;
  speller.Begin(text);
  speller.NextWord();
  EXPECT_EQ(Utf8(speller.NextWord()), "два");
  // After ReplaceWord, the next call returns the replacement itself, so a replacement is checked
  // again.
  speller.ReplaceWord(U("четыре"));
  EXPECT_EQ(Utf8(text.Lines()[0]), "раз четыре три");
  EXPECT_EQ(Utf8(speller.NextWord()), "четыре");  // the replacement is checked next

  // ResetLine swaps the whole current line and resumes after the word already passed, so "пять"
  // comes next.
  speller.ResetLine(U("раз четыре пять"));
  EXPECT_EQ(Utf8(text.Lines()[0]), "раз четыре пять");
  EXPECT_EQ(Utf8(speller.NextWord()), "пять");
  // The result is the 1-based position of the first differing character (3 for "abc" and "abd"),
  // and 0 when one string is the start of the other.
  EXPECT_EQ(TSpeller::LocalCompare(u"abc", u"abd"), 3);
  EXPECT_EQ(TSpeller::LocalCompare(u"abc", u"abcdef"), 0);
}

class SpellingCheckTest : public testsupport::WindowTest {
 protected:
  SpellingCheckTest() : WindowTest("jox-spelling") {}
  void SetUp() override {
    WindowTest::SetUp();
    // Without the ru_RU hunspell dictionary every test of this fixture fails here. CustomDictName
    // points the dialog's ignore list at the test folder.
    ASSERT_TRUE(spelling::Speller().CanCheck()) << "the ru_RU hunspell dictionary is not installed";
    CustomDictName = DictPath();
  }
  std::string DictPath() const { return fDir + "Custom.dic"; }

  // The first word reported in the lines, with its suggestions (utf-8); empty when none.
  std::string FirstReported(std::vector<std::u16string> lines, std::vector<std::string>* suggestions = nullptr) {
    TStringSpellText text(std::move(lines));
    TSpeller speller;
    // The custom dictionary is set before Begin, so the ignore list applies from the first word.
    speller.SetCustomDictName(DictPath());
    speller.Begin(text);
    std::vector<std::string> found;
    // FindNextMisspelt fills found with the suggestions, and returns false when no word is
    // reported.
    if (!speller.FindNextMisspelt(&found)) return {};
    if (suggestions)
      for (const std::string& s : found) suggestions->push_back(cp1251::toUtf8(s));
    return Utf8(speller.CurrentWord());
  }
};

// Tags, a URL, Latin words, digits and "ё" must all pass unreported.
TEST_F(SpellingCheckTest, CorrectTextAndLatinMarkupAreNeverReported) {
  EXPECT_EQ(FirstReported({U("Мама мыла раму, а потом все пошли гулять."),
                           U("[COLOR=#FF0000]Красный[/COLOR] [URL=http://example.com/]ссылка[/URL] [b]жирный[/b]"),
                           U("Ёлка, ёжик; «кавычки» — и многоточие… 2024 год.")}),
            "");
}

TEST_F(SpellingCheckTest, MisspeltWordIsReportedWithSuggestions) {
  std::vector<std::string> suggestions;
  // The first line holds no error, so the search must go on into the second line.
  EXPECT_EQ(FirstReported({U("[b]Всё хорошо[/b]"), U("Я превет тебе передаю")}, &suggestions), "превет");
  EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), "привет"), suggestions.end());
}

TEST_F(SpellingCheckTest, IgnoreListIsSavedAsCrLfCp1251AndHonouredInAnyCaseNextRun) {
  {
    TSpeller speller;
    speller.SetCustomDictName(DictPath());
    // Spaces around a word are trimmed and case is ignored, so "ПРЕВЕТ" is not added again. The
    // file lists the words sorted, with CRLF endings, in cp1251.
    speller.AddIgnore("Превет"_cp);
    speller.AddIgnore("  абракадабр "_cp);
    speller.AddIgnore("ПРЕВЕТ"_cp);  // the same word
    speller.SaveDict();
  }
  EXPECT_EQ(ReadFileBytes(DictPath()), std::string("абракадабр\r\nПревет\r\n"_cp));
  // A fresh speller loading the file ignores all three spellings.
  EXPECT_EQ(FirstReported({U("превет абракадабр ПРЕВЕТ")}), "");

  // Loading merges with the words of the run; another user's file replaces them.
  TSpeller speller;
  speller.AddIgnore("слофо"_cp);
  speller.SetCustomDictName(DictPath());
  // The word added before loading is kept beside the two from the file, giving 3.
  EXPECT_EQ(speller.IgnoreList().size(), 3u);
  // Switching to a missing file empties the list, the word of this run included.
  speller.SetCustomDictName(fDir + "other/Custom.dic");  // missing
  EXPECT_TRUE(speller.IgnoreList().empty());
}

TEST(SpellingUnavailableTest, WithoutADictionaryTheCheckSaysSoAndCountsAsComplete) {
  dialogs::ScriptedDialogs boxes;
  // Paths that do not exist leave the checker unable to check. CheckMemo then shows one box,
  // returns true and leaves the text unchanged.
  spelling::TSpelling missing("/nonexistent/ru_RU.aff", "/nonexistent/ru_RU.dic");
  TSpeller speller(&missing);
  TStringSpellText text({U("превет")});
  EXPECT_TRUE(speller.CheckMemo(text));
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_EQ(boxes.Last().text, "Не удалось запустить MS Word. Проверка орфографии невозможна."_cp);
  EXPECT_EQ(Utf8(text.Lines()[0]), "превет");
}

// Drives the spelling dialog: each time it shows a word, the next action runs; a dialog
// beyond the script is stopped and counted.
class DialogScript {
 public:
  // The timer polls every 5 ms while CheckSpelling runs, and acts on the dialog when it finds it.
  explicit DialogScript(std::vector<std::function<void(TSpellDialog&)>> actions) : fActions(std::move(actions)) {
    fTimer.setInterval(5);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Tick(); });
    fTimer.start();
  }
  std::vector<std::string> shown;  // the words flagged, utf-8
  int unexpected = 0;

 private:
  void Tick() {
    // The dialog is looked up anew on each tick, and nothing is done until it is visible.
    TSpellDialog* dlg = GetSpeller().SpellDialog();
    if (!dlg || !dlg->isVisible()) return;
    // edLine's selected text is the word being flagged.
    shown.push_back(dlg->edLine->selectedText().toStdString());
    // Actions run in order, one per shown word. A word beyond them stops the check and is counted
    // as unexpected.
    if (fNext < fActions.size()) {
      fActions[fNext++](*dlg);
    } else {
      ++unexpected;
      dlg->btStop->click();
    }
  }
  std::vector<std::function<void(TSpellDialog&)>> fActions;
  size_t fNext = 0;
  QTimer fTimer;
};

TEST_F(SpellingCheckTest, ReplaceTakesTheSelectedSuggestionAndKeepsOtherCharacters) {
  dialogs::ScriptedDialogs boxes;
  QPlainTextEdit edit;
  // An emoji outside the BMP and a CJK character sit around the word, so the replacement must keep
  // the UTF-16 positions of the other characters right.
  edit.setPlainText(QString::fromUtf8("Первая строка.\n😀 Я превет 中 тебе"));
  QString chosen;
  DialogScript script({[&](TSpellDialog& d) {
    ASSERT_GE(d.lbSuggestions->count(), 2);
    // The first suggestion starts selected. The test clicks the second, so the replacement must
    // follow the user's selection.
    EXPECT_EQ(d.lbSuggestions->currentRow(), 0);
    QListWidgetItem* second = d.lbSuggestions->item(1);
    chosen = second->text();
    QTest::mouseClick(d.lbSuggestions->viewport(), Qt::LeftButton, {},
                      d.lbSuggestions->visualItemRect(second).center());
    QTest::mouseClick(d.btReplace, Qt::LeftButton);
  }});
  EXPECT_TRUE(CheckSpelling(&edit, true));
  EXPECT_EQ(script.shown, std::vector<std::string>{"превет"});
  EXPECT_EQ(script.unexpected, 0);
  ASSERT_FALSE(chosen.isEmpty());
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("Первая строка.\n😀 Я ") + chosen + QString::fromUtf8(" 中 тебе"));
  EXPECT_TRUE(boxes.Asked().empty());
}

TEST_F(SpellingCheckTest, IgnoreAlwaysPersistsInCustomDicAndIsHonouredNextTime) {
  dialogs::ScriptedDialogs boxes;
  QPlainTextEdit edit;
  edit.setPlainText(QString::fromUtf8("Мой превет и ещё превет"));
  {
    DialogScript script({[](TSpellDialog& d) { QTest::mouseClick(d.btIgnoreAlways, Qt::LeftButton); }});
    EXPECT_TRUE(CheckSpelling(&edit, true));
    EXPECT_EQ(script.shown, std::vector<std::string>{"превет"});  // the second one is ignored too
  }
  EXPECT_EQ(ReadFileBytes(DictPath()), std::string("превет\r\n"_cp));

  FreeSpeller();  // a new run
  edit.setPlainText(QString::fromUtf8("ПРЕВЕТ"));
  // With an empty script, any shown dialog would be stopped and counted. An empty shown list
  // therefore proves the uppercase word was not flagged.
  DialogScript script({});
  EXPECT_TRUE(CheckSpelling(&edit, true));
  EXPECT_TRUE(script.shown.empty());
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("ПРЕВЕТ"));
}

TEST_F(SpellingCheckTest, StopBeforeSendingAsksWhetherToSend) {
  QPlainTextEdit edit;
  edit.setPlainText(QString::fromUtf8("превет"));
  const auto stop = [](TSpellDialog& d) { QTest::mouseClick(d.btStop, Qt::LeftButton); };
  {
    dialogs::ScriptedDialogs boxes;
    // With true, stopping asks an OK/Cancel question. Cancel makes CheckSpelling return false, and
    // OK makes it return true.
    boxes.AnswerMessage(dialogs::IDCANCEL);
    DialogScript script({stop});
    EXPECT_FALSE(CheckSpelling(&edit, true));
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Last().text, "Проверка орфографии не завершена. Отправить сообщение?"_cp);
    EXPECT_EQ(boxes.Last().flags & dialogs::MB_TYPEMASK, dialogs::MB_OKCANCEL);
  }
  {
    dialogs::ScriptedDialogs boxes;
    boxes.AnswerMessage(dialogs::IDOK);
    DialogScript script({stop});
    EXPECT_TRUE(CheckSpelling(&edit, true));
  }
  {
    dialogs::ScriptedDialogs boxes;
    DialogScript script({stop});
    EXPECT_TRUE(CheckSpelling(&edit, false));  // the menu's check asks nothing
    EXPECT_TRUE(boxes.Asked().empty());
  }
  // Stopping never changes the text, whatever the answer.
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("превет"));
}

TEST_F(SpellingCheckTest, EditedLineReplacesTheLineAndSkipMovesOn) {
  dialogs::ScriptedDialogs boxes;
  QPlainTextEdit edit;
  edit.setPlainText(QString::fromUtf8("Одно слофо 😀 тут\nи превет там"));
  DialogScript script({
      [](TSpellDialog& d) {
        d.edLine->setFocus();
        d.edLine->selectAll();
        // typed (QTest::keyClicks knows only ASCII)
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("Одно слово 😀 тут, да"));
        QApplication::sendEvent(d.edLine, &typed);
        // Replace with an edited line puts the whole line back into the editor, not just one word.
        QTest::mouseClick(d.btReplace, Qt::LeftButton);
      },
      [](TSpellDialog& d) { QTest::mouseClick(d.btIgnoreOnce, Qt::LeftButton); },
  });
  EXPECT_TRUE(CheckSpelling(&edit, true));
  // The second word is still shown selected after the dialog was clicked (activated).
  EXPECT_EQ(script.shown, (std::vector<std::string>{"слофо", "превет"}));
  EXPECT_EQ(script.unexpected, 0);
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("Одно слово 😀 тут, да\nи превет там"));
  edit.undo();  // the check's edits are the editor's own, so they can be undone
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("Одно слофо 😀 тут\nи превет там"));
}

}  // namespace
