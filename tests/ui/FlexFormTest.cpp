// The window base: the shared form font, modal showing, and the wait cursor.
#include "ui/FlexForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "tests/ui/UiTestUtil.h"
#include "ui/WaitUtil.h"

namespace {

// Fixture for the TFlexForm tests; the WindowTest base supplies fDir, the directory that holds the
// settings file these tests write and read.
class FlexFormTest : public testsupport::WindowTest {
 protected:
  FlexFormTest() : WindowTest("jox-flexform") {}

  std::string IniPath() const { return fDir + "FormSettings.ini"; }
  void WriteIni(std::string_view text) { WriteFileBytes(IniPath(), text); }

  // Builds the design font a form is made with; only the family and point size are set. Where the
  // charset argument is left out, the fallback cases expect 1.
  static QFont Design(const char* family, int size) {
    QFont f(QString::fromLatin1(family));
    f.setPointSize(size);
    return f;
  }
};

// No settings file exists. The first form fills the shared cache, so the second form's own design
// font and its charset 0 are ignored: both forms report DejaVu Sans, size 11, charset 204.
TEST_F(FlexFormTest, WithoutSettingsEveryWindowTakesTheFirstWindowsDesignFont) {
  TFlexForm first(nullptr, Design("DejaVu Sans", 11), 204);
  TFlexForm second(nullptr, Design("Liberation Serif", 15), 0);
  for (TFlexForm* w : {&first, &second}) {
    const TFormFont f = w->FormFont();
    EXPECT_EQ(f.Name, "DejaVu Sans");
    EXPECT_EQ(f.Size, 11);
    EXPECT_EQ(f.CharSet, 204);
    EXPECT_EQ(w->font().family(), QStringLiteral("DejaVu Sans"));
  }
  // CachedFormFont is the record shared by the whole process; once it is initialized, later forms
  // use neither their design font nor the file.
  EXPECT_TRUE(CachedFormFont.initialized);
  EXPECT_FALSE(files::FileExists(IniPath()));  // reading writes nothing
  EXPECT_EQ(first.GetIniFileName(), IniPath());
  EXPECT_EQ(first.GetIniFileSectionName(), "Font_Settings");
}

TEST_F(FlexFormTest, StoredFontIsReadOncePerRun) {
  // Section and key names match here whatever their case, for example font_settings and font_size.
  WriteIni("[font_settings]\r\nFont_Name=Liberation Mono\r\nfont_size=13\r\nFont_Charset=204\r\n");
  TFlexForm first(nullptr, Design("DejaVu Sans", 9));
  EXPECT_EQ(first.FormFont().Name, "Liberation Mono");
  EXPECT_EQ(first.FormFont().Size, 13);
  EXPECT_EQ(first.FormFont().CharSet, 204);
  // The stored size reaches the widget's QFont as well as FormFont().
  EXPECT_EQ(first.font().pointSize(), 13);

  WriteIni("[Font_Settings]\r\nFont_Name=DejaVu Serif\r\nFont_Size=20\r\n");
  TFlexForm later(nullptr, Design("DejaVu Sans", 9));
  EXPECT_EQ(later.FormFont().Name, "Liberation Mono");  // the cache, not the file
  EXPECT_EQ(later.FormFont().Size, 13);
}

// Each file is read on its own and checked field by field. Text, empty, zero, negative or
// too-large values fall back to the design values (size 10, charset 1). A section other than
// Font_Settings is ignored. Charset 0 is kept, so zero is a valid charset but not a valid size.
TEST_F(FlexFormTest, UnusableValuesFallBackToTheDesignFont) {
  struct Case {
    const char* file;
    TFormFont expected;
  } cases[] = {
      {"[Font_Settings]\r\nFont_Size=abc\r\nFont_Charset=x\r\n", {"DejaVu Sans", 10, 1}},
      {"[Font_Settings]\r\nFont_Name=\r\nFont_Size=0\r\nFont_Charset=300\r\n", {"DejaVu Sans", 10, 1}},
      {"[Font_Settings]\r\nFont_Size=-12\r\nFont_Charset=-1\r\n", {"DejaVu Sans", 10, 1}},
      {"[Other]\r\nFont_Name=Liberation Mono\r\n", {"DejaVu Sans", 10, 1}},
      {"[Font_Settings]\r\nFont_Size=12\r\nFont_Charset=0\r\n", {"DejaVu Sans", 12, 0}},
  };
  for (const Case& c : cases) {
    // A default TFontRecord clears initialized, so the next form reads the file again.
    CachedFormFont = TFontRecord{};
    WriteIni(c.file);
    TFlexForm w(nullptr, Design("DejaVu Sans", 10));
    EXPECT_EQ(w.FormFont().Name, c.expected.Name) << c.file;
    EXPECT_EQ(w.FormFont().Size, c.expected.Size) << c.file;
    EXPECT_EQ(w.FormFont().CharSet, c.expected.CharSet) << c.file;
    // Whatever the file holds, the widget never gets a point size of zero or less.
    EXPECT_GT(w.font().pointSize(), 0) << c.file;
  }
}

TEST_F(FlexFormTest, FontChangeIsSavedAndReachesOnlyWindowsCreatedAfterwards) {
  WriteIni("[Other]\r\nKeep=1\r\n");
  auto main = std::make_unique<TFlexForm>(nullptr, Design("DejaVu Sans", 10));
  // These two are made before the change, so they take DejaVu Sans from the cache that main
  // filled.
  TFlexForm open1, open2;
  main->SetFormFont({"Liberation Serif", 14, 204});
  main->SaveFont();

  for (TFlexForm* w : {&open1, &open2}) EXPECT_EQ(w->FormFont().Name, "DejaVu Sans");
  TFlexForm after;
  EXPECT_EQ(after.FormFont().Name, "Liberation Serif");
  EXPECT_EQ(after.FormFont().Size, 14);
  EXPECT_EQ(after.FormFont().CharSet, 204);

  TIniFile ini(IniPath());
  EXPECT_EQ(ini.ReadString("Font_Settings", "Font_Name", ""), "Liberation Serif");
  EXPECT_EQ(ini.ReadInteger("Font_Settings", "Font_Size", 0), 14);
  EXPECT_EQ(ini.ReadInteger("Font_Settings", "Font_Charset", 0), 204);
  // The unrelated section written first survives SaveFont.
  EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "1");

  // The next run reads what was saved.
  CachedFormFont = TFontRecord{};
  // With the cache cleared, this form reads the saved file as a new process would, and its QFont
  // gets size 14.
  TFlexForm nextRun(nullptr, Design("DejaVu Sans", 10));
  EXPECT_EQ(nextRun.FormFont().Name, "Liberation Serif");
  EXPECT_EQ(nextRun.font().pointSize(), 14);
}

// SaveOneFont and ReadOneFont take an explicit TIniFile and section name, so a second font is kept
// beside the shared one.
TEST_F(FlexFormTest, SecondFontsUnderTheirOwnSectionLeaveTheSharedFontAlone) {
  TFlexForm w(nullptr, Design("DejaVu Sans", 10));
  const TFormFont shared = CachedFormFont;
  {
    // The scope makes this TIniFile go away before a second one opens the same file.
    TIniFile ini(w.GetIniFileName());
    w.SaveOneFont({"Liberation Mono", 16, 238}, ini, "Editor_Font");
  }
  TIniFile ini(w.GetIniFileName());
  TFormFont f{"DejaVu Sans", 9, 1};
  w.ReadOneFont(f, ini, "Editor_Font");
  EXPECT_EQ(f.Name, "Liberation Mono");
  EXPECT_EQ(f.Size, 16);
  EXPECT_EQ(f.CharSet, 238);
  TFormFont missing{"DejaVu Sans", 9, 1};
  // A section that does not exist leaves the passed record as it was.
  w.ReadOneFont(missing, ini, "No_Such_Section");
  EXPECT_EQ(missing.Name, "DejaVu Sans");
  EXPECT_EQ(CachedFormFont.Name, shared.Name);
  // Saving under Editor_Font did not create Font_Settings, because this form never called
  // SaveFont.
  EXPECT_FALSE(ini.SectionExists("Font_Settings"));
}

TEST_F(FlexFormTest, CyrillicFaceNamesSurviveTheFile) {
  // The _cp literal writes the face name as Cp1251 bytes. FormFont keeps those bytes, while the
  // widget's family is the same name as a Unicode QString.
  WriteIni(std::string("[Font_Settings]\r\nFont_Name=") + std::string("Шрифт"_cp) + "\r\nFont_Size=11\r\n");
  TFlexForm w;
  EXPECT_EQ(w.FormFont().Name, "Шрифт"_cp);
  EXPECT_EQ(w.font().family(), QString::fromUtf8("Шрифт"));
}

// ---- modal showing ----

TEST_F(FlexFormTest, ShowModalReturnsTheModalResultOrCancelOnClose) {
  TFlexForm dlg;
  // A zero-delay timer fires inside ShowModal's own event loop, once the dialog is running.
  QTimer::singleShot(0, &dlg, [&] { dlg.SetModalResult(mrYes); });
  EXPECT_EQ(dlg.ShowModal(), mrYes);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.IsModal());

  // Closing without setting a result gives mrCancel.
  QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
  EXPECT_EQ(dlg.ShowModal(), mrCancel);

  // A window freed while it is shown ends the modal loop.
  auto* owned = new TFlexForm;
  // Deleting the form from inside its own modal loop still ends the loop, and ShowModal returns
  // mrCancel.
  QTimer::singleShot(0, [owned] { delete owned; });
  EXPECT_EQ(owned->ShowModal(), mrCancel);
}

// ---- wait cursor ----

// A window with an owner opens centred on the owner's window, not at the screen's corner; a
// window placed by its code keeps its place; the main window (no owner) is left alone.
TEST_F(FlexFormTest, SecondaryWindowsOpenCentredOnTheirOwner) {
  TFlexForm main;
  main.setGeometry(100, 80, 800, 600);
  main.show();
  auto* form = new TFlexForm(&main);
  form->resize(200, 100);
  form->show();
  // The main window at (100, 80) with size 800x600 has its centre at (500, 380); the 200x100
  // form's centre lands on the same point.
  EXPECT_EQ(form->geometry().center(), main.geometry().center());
  form->hide();
  form->move(10, 10);  // moved by the user: a second showing keeps it
  form->show();
  EXPECT_EQ(form->pos(), QPoint(10, 10));

  auto* placed = new TFlexForm(&main);
  placed->resize(200, 100);
  placed->move(30, 40);
  placed->show();
  EXPECT_EQ(placed->pos(), QPoint(30, 40));
  // Centring a secondary window never moves the main window.
  EXPECT_EQ(main.geometry().topLeft(), QPoint(100, 80));
}

TEST(WaitCursor, NestedWaitsPutBackTheFirstCursors) {
  QWidget window;
  auto* own = new QWidget(&window);
  auto* inherits = new QWidget(&window);
  own->setCursor(Qt::IBeamCursor);
  window.setCursor(Qt::PointingHandCursor);

  // own appears twice in the list, yet once this wait ends it gets back its IBeam cursor, not
  // Busy.
  auto outer = std::make_unique<TWaitCursor>(std::initializer_list<QWidget*>{own, inherits, own});
  EXPECT_EQ(own->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(inherits->cursor().shape(), Qt::BusyCursor);
  auto inner = std::make_unique<TWaitCursor>(std::initializer_list<QWidget*>{inherits, &window});
  EXPECT_EQ(window.cursor().shape(), Qt::BusyCursor);

  inner.reset();
  EXPECT_EQ(inherits->cursor().shape(), Qt::BusyCursor);  // the outer wait still runs
  // Ending the inner wait gives window back its PointingHand cursor, while inherits stays busy
  // under the outer wait.
  EXPECT_EQ(window.cursor().shape(), Qt::PointingHandCursor);
  outer.reset();
  EXPECT_EQ(own->cursor().shape(), Qt::IBeamCursor);
  // No cursor of its own again: it follows its parent's once more.
  EXPECT_FALSE(inherits->testAttribute(Qt::WA_SetCursor));
  // Changing the parent's cursor now reaches inherits, which shows it has no cursor of its own.
  window.setCursor(Qt::CrossCursor);
  EXPECT_EQ(inherits->cursor().shape(), Qt::CrossCursor);
}

TEST(WaitCursor, AControlFreedDuringTheWaitIsSkipped) {
  QWidget window;
  auto* gone = new QWidget(&window);
  {
    // The list holds a nullptr and a widget that is deleted during the wait; neither stops the
    // restore, and window gets back its default arrow cursor.
    TWaitCursor wait({gone, nullptr, &window});
    delete gone;
  }
  EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
