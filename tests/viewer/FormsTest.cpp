// HTML forms in the viewer: controls as widgets on the paint panel, submission lines,
// radio groups, resets, and the submit event posted after the click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "platform/Cp1251.h"
#include "platform/GdiFake.h"
#include "platform/qt/QtGdi.h"
#include "viewer/HtmlForms.h"
#include "viewer/HtmlPane.h"
#include "viewer/HtmlSections.h"
#include "viewer/ImgUtil.h"

namespace {

// Holds the arguments of one OnFormSubmit call, so a test can check them after pumping events.
struct TSubmitted {
  std::string Action, Target, EncType, Method;
  std::vector<std::string> Results;
};

class FormsTest : public ::testing::Test {
 protected:
  // Pumping after show lets the pane settle before any page is loaded. The handler checks that the
  // sender is this pane and only records the call; tests read Submits after Pump, because
  // submission arrives later as a posted event.
  void SetUp() override {
    BitmapList().Clear();
    Pane = std::make_unique<THtmlPane>();
    Pane->resize(500, 400);
    Pane->show();
    Pump();
    Pane->OnFormSubmit = [this](THtmlPane* Sender, const std::string& Action, const std::string& Target,
                                const std::string& EncType, const std::string& Method,
                                std::vector<std::string> Results) {
      EXPECT_EQ(Sender, Pane.get());
      Submits.push_back({Action, Target, EncType, Method, std::move(Results)});
    };
  }
  // The pane is destroyed first, and then pending DeferredDelete events are flushed. This lets
  // widgets scheduled with deleteLater die before the bitmap list is cleared and before the next
  // test starts.
  void TearDown() override {
    Pane.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    BitmapList().Clear();
  }

  // The synchronous repaint matters because drawing is what places control widgets on the paint
  // panel; without it, edits stay hidden and have no position.
  void Load(const std::string& Html) {
    Pane->LoadFromString(Html, "");
    Pane->PaintPanel()->repaint();
  }
  // EXPECT is used instead of ASSERT because this helper returns a reference. An out-of-range
  // index still stops the test, since at() throws.
  TNativeForm& Form(int I = 0) {
    auto& L = Pane->SectionList()->htmlFormList;
    EXPECT_GT(static_cast<int>(L.size()), I);
    auto* F = dynamic_cast<TNativeForm*>(L.at(static_cast<std::size_t>(I)).get());
    EXPECT_NE(F, nullptr);
    return *F;
  }
  // Controls are indexed in document order, and hidden inputs count too. In the submission test, 0
  // is h, 1 and 2 are the checkboxes, 3 and 4 the selects, 5 and 6 the textareas, 7 is go and 8 is
  // Anon.
  template <class T>
  T* Control(int I, int FormIndex = 0) {
    auto* C = dynamic_cast<T*>(Form(FormIndex).ControlList.at(static_cast<std::size_t>(I)));
    EXPECT_NE(C, nullptr) << I;
    return C;
  }
  // Five rounds are used because handling one posted event, such as a submit, can post further
  // events.
  void Pump() {
    for (int I = 0; I < 5; ++I) QCoreApplication::processEvents();
  }

  // Declared before Pane, so the metrics guard is built before the pane and outlives it.
  gdi::TScreenMetricsGuard fMetrics{gdi::TQtFontMetrics::Instance()};
  std::unique_ptr<THtmlPane> Pane;
  std::vector<TSubmitted> Submits;
};

}  // namespace

TEST_F(FormsTest, EnterInAnInputOutsideAnyFormSubmitsAfterTheKey) {
  Load("text <INPUT NAME=q> more");
  // A bare INPUT still gets a form of its own, with method Get and an empty action.
  ASSERT_EQ(Pane->SectionList()->htmlFormList.size(), 1u) << "one implicit form";
  EXPECT_EQ(Form().Method, "Get");
  auto* Edit = Control<TEditFormControlObj>(0);
  ASSERT_TRUE(Edit->Edit());
  EXPECT_TRUE(Edit->Edit()->isVisible()) << "drawing placed it on the panel";
  EXPECT_EQ(Edit->Edit()->parentWidget(), Pane->PaintPanel());
  Edit->Edit()->setText(QString::fromUtf8("привет"));
  QKeyEvent Enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(Edit->Edit(), &Enter);
  // The key press only schedules submission; the handler runs during the later Pump.
  EXPECT_TRUE(Submits.empty()) << "never inside the key press";
  Pump();
  ASSERT_EQ(Submits.size(), 1u);
  EXPECT_EQ(Submits[0].Method, "Get");
  EXPECT_EQ(Submits[0].Action, "");
  // The value is submitted as CP1251 bytes, not as UTF-8.
  EXPECT_EQ(Submits[0].Results, (std::vector<std::string>{"q=" + cp1251::fromUtf8("привет")}));
}

TEST_F(FormsTest, SubmissionLinesOfEveryKind) {
  Load("<form method=post action=\"/post.php\" target=_top enctype=\"text/plain\">"
       "<input type=hidden name=h value=1>"
       "<input type=checkbox name=x checked><input type=checkbox name=y value=2>"
       "<select name=s multiple><option selected>b<option selected value=3>c<option>d</select>"
       "<select name=one><option>p<option value=Q selected>q</select>"
       "<textarea name=t>line 1\nline 2</textarea>"
       "<textarea name=w wrap=SOFT>soft 1\nsoft 2</textarea>"
       "<input type=submit name=go value=Send><input type=submit value=Anon>"
       "</form>");
  TNativeForm& F = Form();
  EXPECT_EQ(F.Method, "post");
  // Nine controls in all; only the hidden input is excluded, which leaves 8.
  EXPECT_EQ(F.NonHiddenCount, 8);
  // Unchecked y and both buttons are absent. An option without a value submits its text (b). The
  // hard textarea turns its newline into CRLF, while wrap=SOFT drops the newline entirely.
  const std::vector<std::string> Expected{"h=1",          "x=on",           "s=b", "s=3", "one=Q",
                                          "t=line 1\r\nline 2", "w=soft 1soft 2"};
  EXPECT_EQ(F.Submission(), Expected);

  // Clicking a named submit button appends its own name=value after the form's lines.
  auto* Go = Control<TButtonFormControlObj>(7);
  Go->PushButton()->click();
  Pump();
  ASSERT_EQ(Submits.size(), 1u);
  std::vector<std::string> WithButton = Expected;
  WithButton.push_back("go=Send");
  EXPECT_EQ(Submits[0].Results, WithButton);
  EXPECT_EQ(Submits[0].Action, "/post.php");
  EXPECT_EQ(Submits[0].Target, "_top");
  EXPECT_EQ(Submits[0].EncType, "text/plain");
  Control<TButtonFormControlObj>(8)->PushButton()->click();
  Pump();
  ASSERT_EQ(Submits.size(), 2u);
  EXPECT_EQ(Submits[1].Results, Expected) << "an unnamed button adds nothing";

  // Unchecking x removes "x=on", so the select's first line moves up to index 1.
  Control<TCheckBoxFormControlObj>(1)->CheckBox()->setChecked(false);
  EXPECT_EQ(F.Submission().at(1), "s=b") << "an unchecked box submits nothing";
}

// Names a and A share one group, so clicking R2 clears R1. Each submitted line keeps the name as
// written, giving A=2. Unnamed radios act alone, so both u1 and u2 stay checked and are both
// submitted with an empty name.
TEST_F(FormsTest, RadiosGroupByNameIgnoringCase) {
  Load("<form><input type=radio name=a value=1 checked><input type=radio name=A value=2>"
       "<input type=radio value=u1 checked><input type=radio value=u2></form>");
  auto* R1 = Control<TRadioButtonFormControlObj>(0);
  auto* R2 = Control<TRadioButtonFormControlObj>(1);
  auto* U1 = Control<TRadioButtonFormControlObj>(2);
  auto* U2 = Control<TRadioButtonFormControlObj>(3);
  R2->RButton()->click();
  EXPECT_FALSE(R1->RButton()->isChecked());
  EXPECT_TRUE(R2->RButton()->isChecked());
  U2->RButton()->click();
  EXPECT_TRUE(U1->RButton()->isChecked()) << "unnamed radios are not grouped";
  EXPECT_EQ(Form().Submission(), (std::vector<std::string>{"A=2", "=u1", "=u2"}));
}

// Reset restores value e=start and leaves c unchecked, so c submits nothing. It also restores the
// initially selected b, and it never raises a submit.
TEST_F(FormsTest, ResetRestoresTheInitialState) {
  Load("<form><input name=e value=start><input type=checkbox name=c>"
       "<select name=s><option>a<option selected>b</select><input type=reset></form>");
  Control<TEditFormControlObj>(0)->Edit()->setText("changed");
  Control<TCheckBoxFormControlObj>(1)->CheckBox()->setChecked(true);
  Control<TComboFormControlObj>(2)->Combo()->setCurrentIndex(0);
  Control<TButtonFormControlObj>(3)->PushButton()->click();
  Pump();
  EXPECT_EQ(Form().Submission(), (std::vector<std::string>{"e=start", "s=b"}));
  EXPECT_TRUE(Submits.empty());
}

TEST_F(FormsTest, EditSizes) {
  struct Case {
    const char* Size;
    int Expected;
  };
  // "30,2" keeps its leading 30. Zero and the non-numeric "x y" both fall back to 20, and a plain
  // 12 is kept.
  for (const Case C : {Case{"\"30,2\"", 30}, Case{"0", 20}, Case{"12", 12}, Case{"\"x y\"", 20}}) {
    Load(std::string("<input size=") + C.Size + ">");
    EXPECT_EQ(Control<TEditFormControlObj>(0)->EditSize, C.Expected) << C.Size;
  }
}

TEST_F(FormsTest, ListBoxSizes) {
  Load("<select name=a multiple size=0><option>x<option>y</select>"
       "<select name=b multiple><option>1<option>2<option>3</select>"
       "<select name=c size=3><option>longer option text</select>");
  auto* A = Control<TListBoxFormControlObj>(0);
  auto* B = Control<TListBoxFormControlObj>(1);
  auto* C = Control<TListBoxFormControlObj>(2);
  // size=0 yields a zero client height instead of a default row count.
  EXPECT_EQ(A->ClientHeight, 0);
  EXPECT_EQ(B->LBSize, 3) << "as many rows as options";
  // 18 is the character count of "longer option text": 6+1+6+1+4.
  EXPECT_EQ(C->Longest, 18);
  EXPECT_EQ(B->ListBox()->count(), 3) << "filled at the first layout";
}

TEST_F(FormsTest, ImageInputSubmitsTheClickPointOnce) {
  Load("<form action=go><input type=image name=map src=\"m.bmp\" width=100 height=60 border=0></form>");
  TImageObj* Img = nullptr;
  // Takes the last image of any plain section; this page has exactly one.
  for (auto& S : Pane->SectionList()->Sections)
    if (auto* T = dynamic_cast<TSection*>(S.get()))
      for (auto& I : T->Images.Items) Img = I.get();
  ASSERT_TRUE(Img);
  auto* Map = dynamic_cast<TImageFormControlObj*>(Img->MyFormControl);
  ASSERT_TRUE(Map);
  // The image's document position is converted to panel coordinates by subtracting the scroll
  // offset, then moved 12 right and 34 down into the image.
  const QPoint P(Img->DrawX + 12, Img->DrawYY + 34 - Pane->VScrollBarPosition());
  QWidget* Panel = Pane->PaintPanel();
  QMouseEvent Down(QEvent::MouseButtonPress, QPointF(P), QPointF(Panel->mapToGlobal(P)), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QMouseEvent Up(QEvent::MouseButtonRelease, QPointF(P), QPointF(Panel->mapToGlobal(P)), Qt::LeftButton,
                 Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Panel, &Down);
  QApplication::sendEvent(Panel, &Up);
  Pump();
  ASSERT_EQ(Submits.size(), 1u);
  // Coordinates are relative to the image's top-left corner, so the click yields exactly 12 and
  // 34.
  EXPECT_EQ(Submits[0].Results, (std::vector<std::string>{"map.x=12", "map.y=34"}));
  // The stored click point is consumed by the submit that used it.
  EXPECT_TRUE(Form().Submission().empty()) << "no new click, no coordinates";
}

TEST_F(FormsTest, ObjectClickHandlerThatReplacesThePage) {
  Load("<form><input type=submit name=go value=Go onclick=\"doIt()\"></form>");
  std::vector<std::string> Clicks;
  // The handler replaces the page while the old button's click is still being handled.
  Pane->OnObjectClick = [&](THtmlPane*, TFormControlObj* Obj, const std::string& OnClick) {
    EXPECT_NE(Obj, nullptr);
    Clicks.push_back(OnClick);
    Pane->LoadFromString("<p>another page", "");
  };
  // The QPointer turns null once the button is deleted, which tells us the old widget is gone.
  QPointer<QPushButton> Button = Control<TButtonFormControlObj>(0)->PushButton();
  Button->click();
  EXPECT_EQ(Clicks, (std::vector<std::string>{"doIt()"}));
  Pump();
  EXPECT_TRUE(Submits.empty()) << "the replaced page's form is not submitted";
  // The old page's widgets are only destroyed once deferred deletions are flushed here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Button.isNull()) << "the old page's widget is gone";
  EXPECT_TRUE(Pane->SectionList()->htmlFormList.empty());
}

TEST_F(FormsTest, ControlsFollowScrolling) {
  Load("<input name=top>" + [] {
    std::string S;
    for (int I = 0; I < 100; ++I) S += "<p>line";
    return S;
  }());
  QLineEdit* E = Control<TEditFormControlObj>(0)->Edit();
  EXPECT_TRUE(E->isVisible());
  const int Y0 = E->y();
  Pane->SetVScrollBarPosition(10);
  Pane->PaintPanel()->repaint();
  // Scrolling by 10 and repainting moves the edit up by exactly 10 pixels.
  EXPECT_EQ(E->y(), Y0 - 10);
  Pane->SetVScrollBarPosition(2000);
  Pane->PaintPanel()->repaint();
  // At offset 2000 the edit's line is far above the view, so drawing hides the widget.
  EXPECT_FALSE(E->isVisible()) << "parked while scrolled out of view";
}
