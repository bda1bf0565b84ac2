// The viewer control on an offscreen window: loading, links, events, scrolling, the mouse,
// late pictures, animation and the reading position.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Cp1251.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/GdiFake.h"
#include "platform/Stream.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtGdi.h"
#include "platform/qt/QtText.h"
#include "viewer/GdipLoader.h"
#include "viewer/GifImage.h"
#include "viewer/HtmlPane.h"
#include "viewer/HtmlPaneEx.h"
#include "viewer/HtmlTable.h"
#include "viewer/ImgUtil.h"

namespace {

// ---------------------------------------------------------------- pictures made here

std::string EncodeImage(const QImage& Img, const char* Format) {
  // Encodes Img in the given Qt format into memory and returns the bytes as a string, the form
  // TMemoryStream and WriteFileBytes take in these tests.
  QByteArray Bytes;
  QBuffer Buf(&Bytes);
  Buf.open(QIODevice::WriteOnly);
  Img.save(&Buf, Format);
  return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

// A single-colour W x H picture; tests check the width after decoding, so W tells pictures apart.
std::string MakePicture(int W, int H, const char* Format, QRgb Colour = qRgb(200, 40, 40)) {
  QImage Img(W, H, QImage::Format_RGB32);
  Img.fill(Colour);
  return EncodeImage(Img, Format);
}

// Appends V as two bytes, low byte first, the order GIF uses for its 16-bit fields.
void Word16(std::string& S, int V) {
  S += static_cast<char>(V & 0xFF);
  S += static_cast<char>((V >> 8) & 0xFF);
}

// An animated GIF of W x H with one colour per frame; every frame lasts 100 ms. The LZW
// data starts each pixel with a clear code, so no compression is needed.
std::string MakeAnimatedGif(int W, int H, int Frames) {
  // The GIF89a signature, then the logical screen width and height.
  std::string S = "GIF89a";
  Word16(S, W);
  Word16(S, H);
  // Packed field: 0x80 sets a global colour table, 0x70 fills the colour resolution bits, and the
  // low bits 1 give 2^(1+1) = 4 entries, the 12 bytes of Table.
  S += static_cast<char>(0x80 | 0x70 | 1);  // global table of 4 colours
  S += '\0';
  S += '\0';
  const unsigned char Table[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  S.append(reinterpret_cast<const char*>(Table), 12);
  // An application extension carrying a 16-bit loop count, written next as 0, then its block
  // terminator.
  S += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
  Word16(S, 0);
  S += '\0';
  for (int F = 0; F < Frames; ++F) {
    // Each frame opens with a 4-byte graphic control extension: no flags, a delay of 10 hundredths
    // of a second, transparent index 0, then the terminator.
    S += "\x21\xF9\x04";
    S += '\0';
    Word16(S, 10);
    S += '\0';
    S += '\0';
    // Image descriptor at 0,0 covering the whole screen, with no local colour table and no
    // interlace.
    S += '\x2C';
    Word16(S, 0);
    Word16(S, 0);
    Word16(S, W);
    Word16(S, H);
    S += '\0';
    // Minimum LZW code size 2, so the clear code is 4, the end code is 5, and codes start 3 bits
    // wide.
    S += '\x02';
    std::string Bits;
    // Acc holds the bits not yet written, and N their count.
    int Acc = 0, N = 0;
    // Packs each 3-bit code above the bits already held and writes whole bytes low first. Codes 4,
    // 0, 4 give Acc 260 with 9 bits, so byte 0x04 goes out and one bit stays.
    auto Put = [&](int Code) {
      Acc |= Code << N;
      N += 3;
      while (N >= 8) {
        Bits += static_cast<char>(Acc & 0xFF);
        Acc >>= 8;
        N -= 8;
      }
    };
    // A clear code before every pixel keeps the decoder's table from growing, so every code stays
    // 3 bits wide. Every pixel of frame F takes index F % 3, so frames cycle through three
    // colours.
    for (int I = 0; I < W * H; ++I) {
      Put(4);
      Put(F % 3);
    }
    // The end code, then any partly filled byte.
    Put(5);
    if (N > 0) Bits += static_cast<char>(Acc & 0xFF);
    // The data goes out in sub-blocks of at most 255 bytes, each led by its length, and a
    // zero-length block ends the frame.
    for (std::size_t I = 0; I < Bits.size(); I += 255) {
      const std::size_t L = std::min<std::size_t>(255, Bits.size() - I);
      S += static_cast<char>(L);
      S += Bits.substr(I, L);
    }
    S += '\0';
  }
  // GIF trailer byte.
  S += '\x3B';
  return S;
}

// ---------------------------------------------------------------- mouse and keys

void SendMouse(QWidget* W, QEvent::Type Type, QPoint P, Qt::MouseButton Button,
               Qt::MouseButtons Buttons) {
  // Builds the event with both the panel-local and the global position. sendEvent runs the handler
  // before returning, so state can be checked right after each call.
  QMouseEvent E(Type, QPointF(P), QPointF(W->mapToGlobal(P)), Button, Buttons, Qt::NoModifier);
  QApplication::sendEvent(W, &E);
}

void Press(QWidget* W, QPoint P, Qt::MouseButton B = Qt::LeftButton) {
  SendMouse(W, QEvent::MouseButtonPress, P, B, B);
}
// A move reports no button changing; Held says which buttons are down, and Qt::NoButton makes it a
// plain hover.
void Move(QWidget* W, QPoint P, Qt::MouseButtons Held = Qt::LeftButton) {
  SendMouse(W, QEvent::MouseMove, P, Qt::NoButton, Held);
}
void Release(QWidget* W, QPoint P, Qt::MouseButton B = Qt::LeftButton) {
  // After a release no button is held.
  SendMouse(W, QEvent::MouseButtonRelease, P, B, Qt::NoButton);
}
void Click(QWidget* W, QPoint P) {
  Press(W, P);
  Release(W, P);
}

// Sends only the key press; no release follows.
void Key(QWidget* W, int K) {
  QKeyEvent E(QEvent::KeyPress, K, Qt::NoModifier);
  QApplication::sendEvent(W, &E);
}

// A vertical angle delta at a fixed point inside the control, with no pixel delta; -120 is one
// notch down the page, as WheelAndKeys shows.
void Wheel(QWidget* W, int Delta) {
  QPoint P(20, 20);
  QWheelEvent E(QPointF(P), QPointF(W->mapToGlobal(P)), QPoint(), QPoint(0, Delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(W, &E);
}

// Runs the event loop until Done holds (or a generous number of rounds has passed).
bool ProcessUntil(const std::function<bool()>& Done) {
  // Polls Done between event rounds, sleeping 2 ms each time, for up to 20000 ms of wall time. It
  // returns Done once more, so a success that lands on the last round still counts.
  QElapsedTimer Clock;
  Clock.start();
  while (!Done() && Clock.elapsed() < 20000) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  return Done();
}

void ProcessPending() {
  // Five rounds let events posted by handlers, and the events those post in turn, run before the
  // test goes on.
  for (int I = 0; I < 5; ++I) QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- fixture

std::string Cp(const char* Utf8) { return cp1251::fromUtf8(Utf8); }

class HtmlPaneTest : public ::testing::Test {
 protected:
  // Runs once per suite: the Qt main loop and GDI+ are set up here, and torn down in reverse order
  // before the dispatcher is restarted.
  static void SetUpTestSuite() {
    InstallQtMainLoop();
    InitializeGDIPlus();
  }
  static void TearDownTestSuite() {
    CloseGDIPlus();
    UninstallQtMainLoop();
    dispatch::Restart();
  }

  void SetUp() override {
    ASSERT_TRUE(fTmp.isValid());
    fDir = fTmp.path().toStdString() + "/";
    // Relative resource names resolve against this fresh temporary folder, so WriteFile puts files
    // where the pane looks for them.
    files::SetProgramDirForTesting(fDir);
    // BitmapList is shared by every pane, so it is emptied before each test and again once the
    // pane is gone.
    BitmapList().Clear();
    Pane = std::make_unique<THtmlPane>();
    // The control is shown at 400 x 300, and ProcessPending lets the show and resize events finish
    // before anything measures it.
    Pane->resize(400, 300);
    Pane->show();
    ProcessPending();
  }
  void TearDown() override {
    // The pane goes first, so the shared cache is cleared with nothing left using it.
    Pane.reset();
    BitmapList().Clear();
  }

  // Mouse events go to the paint panel, while keys and the wheel go to the pane itself.
  QWidget* Panel() { return Pane->PaintPanel(); }
  void Paint() { Panel()->repaint(); }

  // Panel coordinates of the character at document position Pos (the middle of its line).
  QPoint PointOf(int Pos, int DX = 1) {
    // Repaints first so the layout is current, then maps Pos to document coordinates with
    // CursorToXY and subtracts the scroll position. DX moves right into the character.
    Paint();
    int X = 0, Y = 0;
    gdi::ICanvas& C = Pane->MeasureCanvas();
    EXPECT_TRUE(Pane->SectionList()->CursorToXY(C, Pos, X, Y)) << Pos;
    return {X + DX, Y - Pane->VScrollBarPosition() + 6};
  }
  // The position of the first occurrence of Text from the document start; PointOfText treats a
  // negative result as not found.
  int Find(const std::string& Text) { return Pane->SectionList()->FindString(0, Text, false); }
  QPoint PointOfText(const char* Utf8, int DX = 1) {
    int P = Find(Cp(Utf8));
    EXPECT_GE(P, 0) << Utf8;
    return PointOf(P, DX);
  }
  void WriteFile(const std::string& Name, const std::string& Bytes) {
    // Creates the folders of Name. A name with no slash gives npos + 1 = 0, an empty prefix, so
    // only fDir itself is forced.
    files::ForceDirectories(fDir + Name.substr(0, Name.find_last_of('/') + 1));
    WriteFileBytes(fDir + Name, Bytes);
  }
  // A long page: Lines paragraphs of text.
  static std::string LongPage(int Lines, const std::string& Head = {}) {
    std::string S = Head;
    for (int I = 0; I < Lines; ++I) S += "<p>line " + std::to_string(I) + "\n";
    return S;
  }

  // The metrics guard is the first member, so it is built before and destroyed after the temporary
  // folder and the pane.
  gdi::TScreenMetricsGuard fMetrics{gdi::TQtFontMetrics::Instance()};
  QTemporaryDir fTmp;
  std::string fDir;
  std::unique_ptr<THtmlPane> Pane;
};

std::vector<TImageObj*> Images(TSectionList& Doc) {
  std::vector<TImageObj*> Out;
  // Collects the image objects of text sections in document order, entering every table cell but
  // no caption.
  std::function<void(TCell&)> Walk = [&](TCell& C) {
    for (auto& S : C.Sections) {
      if (auto* T = dynamic_cast<TSection*>(S.get())) {
        for (auto& I : T->Images.Items) Out.push_back(I.get());
      } else if (auto* Tb = dynamic_cast<ThtmlTable*>(S.get())) {
        for (auto& R : Tb->Rows)
          for (auto& CO : R->Cells)
            if (CO && CO->Cell) Walk(*CO->Cell);
      }
    }
  };
  Walk(Doc);
  return Out;
}

// The first image whose Source equals Src exactly, or nullptr.
TImageObj* ImageBySource(TSectionList& Doc, const std::string& Src) {
  for (TImageObj* I : Images(Doc))
    if (I->Source == Src) return I;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- a forum page end to end

TEST_F(HtmlPaneTest, ForumPageScrollSelectCopyLinkLatePicturesReload) {
  // The smile is on disk, but OnImageRequest answers it from SmileStream; every other name gets
  // WaitStream, and the test expects those pictures to stay pending.
  WriteFile("data/smiles/smile.bmp", MakePicture(15, 15, "BMP"));
  const std::string Png = MakePicture(40, 30, "PNG"), Jpg = MakePicture(50, 20, "JPG");
  const std::string Gif = MakeAnimatedGif(12, 12, 3);
  std::vector<std::string> Asked;
  TMemoryStream SmileStream(MakePicture(15, 15, "BMP"));
  Pane->OnImageRequest = [&](THtmlPane* Sender, const std::string& Src, TStream*& Stream) {
    EXPECT_EQ(Sender, Pane.get());
    Asked.push_back(Src);
    Stream = Src == "data/smiles/smile.bmp" ? static_cast<TStream*>(&SmileStream) : WaitStream();
  };
  std::vector<std::string> Clicked;
  Pane->OnHotSpotClick = [&](THtmlPane*, const std::string& Src, bool& Handled) {
    Clicked.push_back(Src);
    Handled = true;
  };
  const std::string Page = Cp(
      "<table width=100% border=1 cellpadding=4><tr><td><b>Автор</b> <img src=\"data/smiles/smile.bmp\">"
      "</td><td><a href=\"http://forum.example/reply?id=42\">Ответить</a></td></tr></table>"
      "<p>Первая строка сообщения с картинками <img src=\"late.png\"> и <img src=\"photo.jpg\" width=50 height=20>"
      " и анимацией <img src=\"anim.gif\">.") +
      LongPage(80);
  Pane->LoadFromString(Page, "thread42");
  ASSERT_GT(Pane->VScrollBarRange(), 1000);
  EXPECT_TRUE(Pane->VScrollBar()->isVisible());
  // Each picture is requested once during the load, in document order.
  EXPECT_EQ(Asked, (std::vector<std::string>{"data/smiles/smile.bmp", "late.png", "photo.jpg", "anim.gif"}));
  TImageObj* Smile = ImageBySource(*Pane->SectionList(), "data/smiles/smile.bmp");
  ASSERT_TRUE(Smile && Smile->Image);
  EXPECT_EQ(Smile->Image->Width(), 15) << "a picture at once";
  EXPECT_EQ(ImageBySource(*Pane->SectionList(), "late.png")->Image, nullptr) << "pending";

  // Select by dragging across the first words of the message, and copy.
  const QPoint From = PointOfText("Первая", 0), To = PointOfText("строка", 0);
  Press(Panel(), From);
  Move(Panel(), QPoint(To.x() + 3, To.y()));
  Move(Panel(), To);
  Release(Panel(), To);
  EXPECT_EQ(Pane->SelText(), Cp("Первая "));
  // The control holds cp1251 bytes, and the clipboard receives them as Unicode text.
  Pane->CopyToClipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("Первая "));
  EXPECT_TRUE(Clicked.empty());

  // A click on a link goes to OnHotSpotClick.
  Click(Panel(), PointOfText("Ответить", 4));
  EXPECT_EQ(Clicked, (std::vector<std::string>{"http://forum.example/reply?id=42"}));

  // Late pictures arrive together: one re-layout for the batch.
  Pane->SetVScrollBarPosition(200);
  const TPanePosition Before = Pane->Position();
  TMemoryStream PngStream(Png), JpgStream(Jpg), GifStream(Gif);
  // Three pictures inserted back to back must cause exactly one layout once the posted work has
  // run.
  const int Layouts = Pane->LayoutCount();
  EXPECT_TRUE(Pane->InsertImage("late.png", &PngStream));
  EXPECT_TRUE(Pane->InsertImage("photo.jpg", &JpgStream));
  EXPECT_TRUE(Pane->InsertImage("anim.gif", &GifStream));
  ProcessPending();
  EXPECT_EQ(Pane->LayoutCount(), Layouts + 1);
  for (const char* Src : {"late.png", "photo.jpg", "anim.gif"}) {
    TImageObj* I = ImageBySource(*Pane->SectionList(), Src);
    ASSERT_TRUE(I && I->Image) << Src;
    EXPECT_FALSE(IsErrorPicture(I->Image)) << Src;
  }
  // late.png has no width attribute, so the object takes the 40 px width of the PNG.
  EXPECT_EQ(ImageBySource(*Pane->SectionList(), "late.png")->ObjWidth, 40);
  EXPECT_EQ(Pane->Position(), Before) << "the reading place survives the re-layout";
  EXPECT_NE(dynamic_cast<TGIFImage*>(ImageBySource(*Pane->SectionList(), "anim.gif")->Image), nullptr);

  // The scroll position survives a reload of the same reference.
  Pane->SetVScrollBarPosition(333);
  const int Scrolled = Pane->VScrollBarPosition();
  ASSERT_EQ(Scrolled, 333);
  Pane->LoadFromString(Page, "thread42");
  EXPECT_EQ(Pane->VScrollBarPosition(), Scrolled);
  Pane->LoadFromString(Page, "thread43");
  EXPECT_EQ(Pane->VScrollBarPosition(), 0) << "another reference starts at the top";
}

// ---------------------------------------------------------------- loading

TEST_F(HtmlPaneTest, LoadingEdgeCases) {
  Pane->LoadFromString(LongPage(60, "<a name=\"Top\"></a>") + "<a name=\"Middle\">mid</a>" + LongPage(60),
                       "page.htm");
  // The generation counter tells whether the document was replaced; an empty source must leave it
  // unchanged.
  const std::uint64_t Gen = Pane->DocumentGeneration();
  Pane->LoadFromString("", "other.htm");
  EXPECT_EQ(Pane->DocumentGeneration(), Gen) << "an empty source leaves the document";

  // The fragment mIdDlE is expected to match the anchor Middle, and loading scrolls to it, below
  // the 60 lines before it.
  Pane->LoadFromString(LongPage(60, "<a name=\"Top\"></a>") + "<a name=\"Middle\">mid</a>" + LongPage(60),
                       "page.htm#mIdDlE");
  const int AtAnchor = Pane->VScrollBarPosition();
  EXPECT_GT(AtAnchor, 500) << "the anchor is found whatever the case";
  // PositionTo takes a fragment with its '#', and returns false for a name that is not on the
  // page.
  EXPECT_TRUE(Pane->PositionTo("#top"));
  EXPECT_EQ(Pane->VScrollBarPosition(), Pane->MarginHeight()) << "the first section, below the margin";
  EXPECT_FALSE(Pane->PositionTo("nowhere"));

  Pane->SetVScrollBarPosition(100);
  // An unknown fragment on the same file keeps the place; another file starts at the top whatever
  // its fragment.
  Pane->LoadFromString(LongPage(100), "page.htm#nowhere");
  EXPECT_EQ(Pane->VScrollBarPosition(), 100) << "the same file keeps its place";
  Pane->LoadFromString(LongPage(100), "else.htm#nowhere");
  EXPECT_EQ(Pane->VScrollBarPosition(), 0) << "a new file starts at the top";

  Pane->SetVScrollBarPosition(100);
  TMemoryStream Stream(LongPage(100));
  // A stream load starts at the top even though the scroll was moved first.
  Pane->LoadFromStream(Stream, "else.htm");
  EXPECT_EQ(Pane->VScrollBarPosition(), 0) << "a stream always starts at the top";

  // A missing file throws EInOutError out of LoadFromFile.
  EXPECT_THROW(Pane->LoadFromFile("missing.htm"), EInOutError);
}

TEST_F(HtmlPaneTest, MetaRefresh) {
  struct Case {
    const char* Html;
    int Delay;
    const char* URL;
  };
  // A delay of 0 is expected as 1, and a delay without a URL gives an empty URL. A non-numeric
  // delay gives no call, and of two refresh metas only the last is reported, once per load.
  const Case Cases[] = {
      {"<meta http-equiv=REFRESH content=\"0; URL=http://x/Next.htm\">text", 1, "http://x/Next.htm"},
      {"<meta http-equiv=refresh content=\"5\">text", 5, ""},
      {"<meta http-equiv=refresh content=\"soon; url=a.htm\">text", -1, ""},
      {"<meta http-equiv=refresh content=\"2;url=a.htm\"><meta http-equiv=refresh content=\"3;url=b.htm\">x",
       3, "b.htm"},
      {"no refresh", -1, ""},
  };
  for (const Case& C : Cases) {
    int Delay = -1;
    std::string URL;
    int Calls = 0;
    Pane->OnMetaRefresh = [&](THtmlPane*, int D, const std::string& U) {
      ++Calls;
      Delay = D;
      URL = U;
    };
    Pane->LoadFromString(C.Html, "");
    // A negative Delay in a case means no call at all; otherwise exactly one call is expected.
    EXPECT_EQ(Calls, C.Delay < 0 ? 0 : 1) << C.Html;
    EXPECT_EQ(Delay, C.Delay) << C.Html;
    EXPECT_EQ(URL, C.URL) << C.Html;
  }
}

TEST_F(HtmlPaneTest, PropertyLimits) {
  // Each setter clamps: font size 4 becomes 6, and a cache count of 50 becomes 20, with the shared
  // BitmapList following it. Margin width 500 becomes 200, and margin height -3 becomes 5.
  Pane->SetDefFontSize(4);
  EXPECT_EQ(Pane->DefFontSize(), 6);
  Pane->SetImageCacheCount(50);
  EXPECT_EQ(Pane->ImageCacheCount(), 20);
  EXPECT_EQ(BitmapList().MaxCache, 20);
  Pane->SetMarginWidth(500);
  EXPECT_EQ(Pane->MarginWidth(), 200);
  Pane->SetMarginHeight(-3);
  EXPECT_EQ(Pane->MarginHeight(), 5);
  // BitmapList outlives the pane, so its limit is brought down to 5 before the test ends.
  Pane->SetImageCacheCount(5);
}

TEST_F(HtmlPaneTest, VisitedList) {
  Pane->LoadFromString("<a href=\"a.htm\">a</a> <a href=\"b.htm\">b</a> <a href=\"c.htm\">c</a>", "index.htm");
  Pane->SetVisitedMaxCount(2);
  const std::string A = Pane->HTMLExpandFilename("a.htm"), B = Pane->HTMLExpandFilename("b.htm"),
                    C = Pane->HTMLExpandFilename("c.htm");
  // Newest first: after A, B and C with room for two, C and B remain. Adding B again moves it to
  // the front without a duplicate.
  for (const std::string& S : {A, B, C}) Pane->AddVisitedLink(S);
  EXPECT_EQ(Pane->Visited(), (std::vector<std::string>{C, B}));
  Pane->AddVisitedLink(B);
  EXPECT_EQ(Pane->Visited(), (std::vector<std::string>{B, C}));
  int Marked = 0;
  // All three links stay marked, A's included, after A has dropped out of the list.
  for (TFontObj* F : Pane->LinkList()) Marked += F->FVisited ? 1 : 0;
  EXPECT_EQ(Marked, 3) << "dropping an entry from the list leaves its links marked";

  // The new link's expanded name is matched against the list whatever its case, so C.HTM counts as
  // visited.
  Pane->LoadFromString("<a href=\"C.HTM\">c again</a>", "index.htm");
  ASSERT_EQ(Pane->LinkList().size(), 1u);
  EXPECT_TRUE(Pane->LinkList()[0]->FVisited) << "visited links are marked after a load, in any case";

  // A count of 0 empties the list and unmarks the links of the current page.
  Pane->SetVisitedMaxCount(0);
  EXPECT_TRUE(Pane->Visited().empty());
  EXPECT_FALSE(Pane->LinkList()[0]->FVisited);
}

// ---------------------------------------------------------------- links

TEST_F(HtmlPaneTest, BuiltInLinkActions) {
  WriteFile("next.htm", "<p>the next page");
  WriteFile("pic.bmp", MakePicture(20, 10, "BMP"));
  struct Case {
    const char* Href;
    ThtmlFileType Type;
    const char* File;  // the current file afterwards, relative to the program folder
  };
  // The handler leaves Handled false, so the pane's own action runs. An .htm link loads that file
  // and a .bmp shows the picture alone, while a .txt file and an http link leave start.htm loaded.
  const Case Cases[] = {
      {"next.htm", HTMLType, "next.htm"},
      {"pic.bmp", ImgType, "pic.bmp"},
      {"notes.txt", HTMLType, "start.htm"},
      {"http://example.org/x.htm", HTMLType, "start.htm"},
  };
  for (const Case& C : Cases) {
    // start.htm is the name the link resolves against, so CurrentFile becomes fDir plus the file
    // name.
    Pane->LoadFromString(std::string("<a href=\"") + C.Href + "\">the link</a>", "start.htm");
    int Calls = 0;
    Pane->OnHotSpotClick = [&](THtmlPane*, const std::string& Src, bool& Handled) {
      ++Calls;
      EXPECT_EQ(Src, C.Href);
      EXPECT_FALSE(Handled);
    };
    Click(Panel(), PointOfText("the link", 3));
    EXPECT_EQ(Calls, 1) << C.Href;
    EXPECT_EQ(Pane->CurrentFileType(), C.Type) << C.Href;
    EXPECT_EQ(Pane->CurrentFile(), fDir + C.File) << C.Href;
  }
  // The picture shown alone came from the program's folder.
  std::vector<TImageObj*> Imgs = Images(*Pane->SectionList());
  // With no handler at all the built-in action still runs; the page then holds one image, the
  // 20-wide picture read from the temporary folder.
  Pane->LoadFromString("<a href=\"pic.bmp\">the link</a>", "start.htm");
  Pane->OnHotSpotClick = nullptr;
  Click(Panel(), PointOfText("the link", 3));
  Imgs = Images(*Pane->SectionList());
  ASSERT_EQ(Imgs.size(), 1u);
  ASSERT_TRUE(Imgs[0]->Image);
  EXPECT_EQ(Imgs[0]->Image->Width(), 20);
}

TEST_F(HtmlPaneTest, DragOverALinkDoesNotFollowIt) {
  Pane->LoadFromString("plain words <a href=\"next.htm\">a long link text</a>", "start.htm");
  int Calls = 0;
  Pane->OnHotSpotClick = [&](THtmlPane*, const std::string&, bool& Handled) {
    ++Calls;
    Handled = true;
  };
  // Pressing at long and releasing at text is a drag, not a click: nothing is followed, and the
  // selection runs from long up to the start of text.
  const QPoint A = PointOfText("long", 0), B = PointOfText("text", 0);
  Press(Panel(), A);
  Move(Panel(), B);
  Release(Panel(), B);
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(Pane->SelText(), "long link ");
  // A press and a release at the same point make a click.
  Click(Panel(), A);
  EXPECT_EQ(Calls, 1) << "a plain click follows it";
}

TEST_F(HtmlPaneTest, HoverReportsLinkChanges) {
  Pane->LoadFromString("plain <a href=\"one.htm\">first</a> and <a href=\"two.htm\">second</a>", "");
  std::vector<std::string> Covered;
  Pane->OnHotSpotCovered = [&](THtmlPane*, const std::string& Src) { Covered.push_back(Src); };
  // Two moves inside first report it once. Moving onto second reports two.htm, and moving back to
  // plain text reports an empty string.
  Move(Panel(), PointOfText("first", 2), Qt::NoButton);
  Move(Panel(), PointOfText("first", 4), Qt::NoButton);
  Move(Panel(), PointOfText("second", 2), Qt::NoButton);
  Move(Panel(), PointOfText("plain", 2), Qt::NoButton);
  EXPECT_EQ(Covered, (std::vector<std::string>{"one.htm", "two.htm", ""}));
  // The cursor is an I-beam over plain text and a pointing hand over a link.
  EXPECT_EQ(Panel()->cursor().shape(), Qt::IBeamCursor);
  Move(Panel(), PointOfText("second", 2), Qt::NoButton);
  EXPECT_EQ(Panel()->cursor().shape(), Qt::PointingHandCursor);
  // The link under the mouse goes with its page (a spoiler clicked opens a window, the post
  // changes under the mouse): the next page reports no link until one is covered again.
  Covered.clear();
  Pane->LoadFromString("another page", "");
  EXPECT_EQ(Covered, std::vector<std::string>{""});
}

TEST_F(HtmlPaneTest, HandlersThatReplaceTheDocumentDuringAClick) {
  const std::string Page = "<a href=\"x.htm\">link text</a> <img src=\"p.bmp\" width=30 height=30>" + LongPage(5);
  // Every handler of the click sequence replaces the page; nothing of the old one is touched.
  for (int Which = 0; Which < 4; ++Which) {
    // All four handlers are cleared each round, so only the one the case sets can replace the
    // page.
    Pane->OnMouseUp = nullptr;
    Pane->OnImageClick = nullptr;
    Pane->OnHotSpotClick = nullptr;
    Pane->OnRightClick = nullptr;
    auto Replace = [&] { Pane->LoadFromString(LongPage(3, "<b>replaced</b>"), "new.htm"); };
    QPoint P;
    Qt::MouseButton Button = Qt::LeftButton;
    Pane->LoadFromString(Page, "old.htm");
    switch (Which) {
      case 0:
        Pane->OnMouseUp = [&](THtmlPane*, TMouseButton, TShiftState, int, int) { Replace(); };
        P = PointOfText("link", 2);
        break;
      case 1: {
        Pane->OnImageClick = [&](THtmlPane*, TImageObj*, TMouseButton, TShiftState, int, int) { Replace(); };
        TImageObj* I = Images(*Pane->SectionList()).at(0);
        // The image is clicked 5 px inside its drawn corner, converted from document to panel
        // coordinates.
        P = QPoint(I->DrawX + 5, I->DrawYY + 5 - Pane->VScrollBarPosition());
        break;
      }
      case 2:
        Pane->OnHotSpotClick = [&](THtmlPane*, const std::string&, bool& Handled) {
          Replace();
          Handled = true;
        };
        P = PointOfText("link", 2);
        break;
      case 3:
        // The right-click parameters carry the link URL and the word under the mouse before the
        // page is replaced.
        Pane->OnRightClick = [&](THtmlPane*, TRightClickParameters& Params) {
          EXPECT_EQ(Params.URL, "x.htm");
          EXPECT_EQ(Params.ClickWord, "link");
          Replace();
        };
        P = PointOfText("link", 2);
        Button = Qt::RightButton;
        break;
    }
    Press(Panel(), P, Button);
    Release(Panel(), P, Button);
    // The new page must be in place after the click, and painting it must still work.
    EXPECT_GE(Pane->SectionList()->FindString(0, "replaced", false), 0) << Which;
    Paint();
  }
}

TEST_F(HtmlPaneTest, AnExceptionWhileLoadingLeavesTheControlDrawing) {
  // A throwing sound handler makes LoadFromString throw.
  Pane->OnSoundRequest = [](IHtmlHost*, const std::string&, int, bool) {
    throw Exception("handler failed");
  };
  std::vector<bool> Processing;
  Pane->OnProcessing = [&](THtmlPane*, bool On) { Processing.push_back(On); };
  EXPECT_THROW(Pane->LoadFromString("<p>text", "a.htm"), Exception);
  EXPECT_FALSE(Pane->Processing());
  // Even so, OnProcessing reports both the start and the end, and Processing is false afterwards.
  EXPECT_EQ(Processing, (std::vector<bool>{true, false}));
  Pane->OnSoundRequest = nullptr;
  Pane->LoadFromString("<body bgcolor=white text=black><font size=7><b>WWWWWWW</b></font>", "b.htm");
  EXPECT_FALSE(Pane->Processing());
  // Counts the pixels with a grey level below 60 in a grab of the panel; big bold black Ws on
  // white give far more than 100.
  const QImage Img = Panel()->grab().toImage();
  int Dark = 0;
  for (int Y = 0; Y < Img.height(); ++Y)
    for (int X = 0; X < Img.width(); ++X) Dark += qGray(Img.pixel(X, Y)) < 60 ? 1 : 0;
  EXPECT_GT(Dark, 100) << "the new page is drawn";
  // After the failed load InsertImage accepts pictures again, here even with no stream.
  EXPECT_TRUE(Pane->InsertImage("x.png", nullptr)) << "and late pictures are taken again";
}

TEST_F(HtmlPaneTest, PicturesAreReadOnlyFromTheProgramFolder) {
  QTemporaryDir Outside;
  const std::string OutName = Outside.path().toStdString() + "/secret.bmp";
  WriteFileBytes(OutName, MakePicture(21, 21, "BMP"));
  WriteFile("inside.bmp", MakePicture(22, 22, "BMP"));
  // One absolute path and one relative path both lead outside the program folder to the 21-wide
  // picture; the third name stays inside and leads to the 22-wide one.
  Pane->LoadFromString("<img src=\"" + OutName + "\"> <img src=\"../" +
                           Outside.path().section('/', -1).toStdString() +
                           "/secret.bmp\"> <img src=\"inside.bmp\">",
                       "");
  std::vector<TImageObj*> Imgs = Images(*Pane->SectionList());
  ASSERT_EQ(Imgs.size(), 3u);
  // A picture from outside may be missing or replaced, but it must never be the 21-wide one.
  for (int I = 0; I < 2; ++I)
    EXPECT_TRUE(Imgs[I]->Image == nullptr || Imgs[I]->Image->Width() != 21) << I;
  ASSERT_TRUE(Imgs[2]->Image);
  EXPECT_EQ(Imgs[2]->Image->Width(), 22);
}

// ---------------------------------------------------------------- position

TEST_F(HtmlPaneTest, PositionKeepsLargeSectionsAndOffsets) {
  // A section taller than 65535 rows: the offset into it needs more than 16 bits.
  Pane->LoadFromString("<p>top<p><img src=\"tall.bmp\" width=20 height=90000><p>after", "");
  // The picture is 90000 high, so an offset of 80000 into its section needs more than 16 bits.
  const int Target = 80000;
  Pane->SetVScrollBarPosition(Target);
  ASSERT_EQ(Pane->VScrollBarPosition(), Target);
  // The checks here read the section index from the high 32 bits of the position and the offset
  // from the low 32.
  const TPanePosition P = Pane->Position();
  EXPECT_GT(P & 0xFFFFFFFF, 0xFFFF);
  Pane->SetVScrollBarPosition(0);
  Pane->SetPosition(P);
  EXPECT_EQ(Pane->VScrollBarPosition(), Target);
  Pane->SetDefFontSize(16);  // re-layout keeps the place
  EXPECT_EQ(Pane->Position(), P);

  // Section indexes beyond 16 bits.
  std::string Many;
  // 70000 lines, twice over, give more than 140000 sections, so the index at the end needs more
  // than 16 bits.
  for (int I = 0; I < 70000; ++I) Many += "x<br>";
  Pane->LoadFromString("<p>" + Many + "<p>" + Many, "");
  Pane->SetVScrollBarPosition(Pane->VScrollBarRange());
  const TPanePosition End = Pane->Position();
  EXPECT_GT(End >> 32, 0xFFFF) << "a section index over 16 bits";
  Pane->SetPosition(0);
  Pane->SetPosition(End);
  EXPECT_EQ(Pane->Position(), End);

  // An index equal to Count, one past the last section, and the value -1 are both ignored.
  Pane->SetPosition(MakePanePosition(Pane->SectionList()->Count(), 0));
  EXPECT_EQ(Pane->Position(), End) << "a section past the end does nothing";
  Pane->SetPosition(-1);
  EXPECT_EQ(Pane->Position(), End);
}

TEST_F(HtmlPaneTest, PositionNamesSectionAndOffset) {
  Pane->LoadFromString(LongPage(40), "");
  TSectionList& Doc = *Pane->SectionList();
  int Top = 0;
  // Top is the document y of section 3, the sum of the heights of sections 0, 1 and 2, so 7 px
  // below it is offset 7 in section 3.
  for (int I = 0; I < 3; ++I) Top += Doc[I]->SectionHeight;
  Pane->SetVScrollBarPosition(Top + 7);
  EXPECT_EQ(Pane->Position(), MakePanePosition(3, 7));
}

// ---------------------------------------------------------------- scrolling, wheel, keys

TEST_F(HtmlPaneTest, ScrollBarsFollowTheDocument) {
  Pane->LoadFromString("short", "");
  EXPECT_FALSE(Pane->VScrollBar()->isVisible());
  Key(Pane.get(), Qt::Key_PageDown);
  EXPECT_EQ(Pane->VScrollBarPosition(), 0);
  // htShowVScroll shows the bar, disabled, even for a short page; the options are reset to 0 for
  // the rest of the test.
  Pane->SetOptions(htShowVScroll);
  Pane->LoadFromString("short", "");
  EXPECT_TRUE(Pane->VScrollBar()->isVisible());
  EXPECT_FALSE(Pane->VScrollBar()->isEnabled());
  Pane->SetOptions(0);

  Pane->LoadFromString("<img src=\"w.bmp\" width=9000 height=10>", "");
  EXPECT_TRUE(Pane->HScrollBar()->isVisible());
  // An oversized horizontal position is clamped, so the right edge of the view meets MaxHScroll.
  Pane->SetHScrollBarPosition(100000);
  EXPECT_EQ(Pane->HScrollBarPosition() + Panel()->width(), MaxHScroll);
}

TEST_F(HtmlPaneTest, WheelAndKeys) {
  Pane->LoadFromString(LongPage(200), "");
  Wheel(Pane.get(), -120);
  // One wheel notch moves 60 and an arrow key 16, so Down gives 76 and two Ups give 44. PageDown
  // moves a panel height less 16, and End stops one panel height before the range.
  EXPECT_EQ(Pane->VScrollBarPosition(), 60) << "one notch";
  Key(Pane.get(), Qt::Key_Down);
  EXPECT_EQ(Pane->VScrollBarPosition(), 76);
  Key(Pane.get(), Qt::Key_Up);
  Key(Pane.get(), Qt::Key_Up);
  EXPECT_EQ(Pane->VScrollBarPosition(), 44);
  Key(Pane.get(), Qt::Key_PageDown);
  EXPECT_EQ(Pane->VScrollBarPosition(), 44 + Panel()->height() - 16);
  Key(Pane.get(), Qt::Key_End);
  EXPECT_EQ(Pane->VScrollBarPosition(), Pane->VScrollBarRange() - Panel()->height());
  Key(Pane.get(), Qt::Key_Home);
  EXPECT_EQ(Pane->VScrollBarPosition(), 0);

  int Suppressed = 0;
  // Setting K to 0 in OnKeyDown swallows the key. VK_NEXT is page down, so the position stays 0.
  Pane->OnKeyDown = [&](THtmlPane*, int& K, TShiftState) {
    if (K == VK_NEXT) {
      K = 0;
      ++Suppressed;
    }
  };
  Key(Pane.get(), Qt::Key_PageDown);
  EXPECT_EQ(Suppressed, 1);
  EXPECT_EQ(Pane->VScrollBarPosition(), 0);

  // A window may replace the wheel handler.
  THtmlPaneEx Ex;
  Ex.resize(300, 200);
  Ex.LoadFromString(LongPage(100), "");
  int Deltas = 0;
  // Handled set to true stops the default wheel scroll of THtmlPaneEx.
  Ex.OnMouseWheel = [&](THtmlPane*, TShiftState, int D, int, int, bool& Handled) {
    Deltas += D;
    Handled = true;
  };
  Wheel(&Ex, -120);
  EXPECT_EQ(Deltas, -120);
  EXPECT_EQ(Ex.VScrollBarPosition(), 0);
}

TEST_F(HtmlPaneTest, DraggingBelowThePanelScrollsWithoutANestedLoop) {
  Pane->LoadFromString(LongPage(200), "");
  const QPoint Start = PointOfText("line 1", 0);
  struct Case {
    int Below;
    int Step;
  };
  // The further below the panel, the larger the step: 30 px below scrolls 128 per step, and 10 px
  // below scrolls 16.
  for (const Case C : {Case{30, 128}, Case{10, 16}}) {
    Pane->ScrollTo(0);
    Press(Panel(), Start);
    Move(Panel(), QPoint(Start.x(), Panel()->height() + C.Below));
    EXPECT_EQ(Pane->VScrollBarPosition(), 0) << "the scroll is posted, not run inside the move";
    // The event loop runs until the first posted scroll lands, and that scroll must be exactly one
    // step.
    ASSERT_TRUE(ProcessUntil([&] { return Pane->VScrollBarPosition() > 0; }));
    EXPECT_EQ(Pane->VScrollBarPosition(), C.Step);
    ASSERT_TRUE(ProcessUntil([&] { return Pane->VScrollBarPosition() > C.Step; }));
    EXPECT_GT(Pane->SelText().size(), 20u) << "the selection follows the scroll";
    // Releasing ends the mouse scroll, and further event rounds must leave the position where it
    // stopped.
    Release(Panel(), QPoint(Start.x(), Panel()->height() + C.Below));
    EXPECT_FALSE(Pane->MouseScrolling());
    const int Stopped = Pane->VScrollBarPosition();
    ProcessPending();
    EXPECT_EQ(Pane->VScrollBarPosition(), Stopped);
  }
}

TEST_F(HtmlPaneTest, MiddleButtonScrolling) {
  Pane->LoadFromString(LongPage(200), "");
  const QPoint P(50, 100);
  // A middle click with no movement between press and release turns the scroll mode on.
  Press(Panel(), P, Qt::MiddleButton);
  Release(Panel(), P, Qt::MiddleButton);
  EXPECT_TRUE(Pane->MiddleScrollOn()) << "a click without moving leaves the mode on";
  struct Case {
    int DY;
    int Step;
  };
  // The distance from the click point sets the speed: 25 px down moves 8 per step, and 70 px down
  // moves 32. Moving back to the click point stops the scrolling.
  for (const Case C : {Case{25, 8}, Case{70, 32}}) {
    const int From = Pane->VScrollBarPosition();
    Move(Panel(), QPoint(P.x(), P.y() + C.DY), Qt::NoButton);
    ASSERT_TRUE(ProcessUntil([&] { return Pane->VScrollBarPosition() != From; }));
    EXPECT_EQ(Pane->VScrollBarPosition(), From + C.Step);
    Move(Panel(), P, Qt::NoButton);
    ASSERT_TRUE(ProcessUntil([&] { return !Pane->MouseScrolling(); }));
  }
  Key(Pane.get(), Qt::Key_Down);
  EXPECT_FALSE(Pane->MiddleScrollOn()) << "any key ends the mode";
}

TEST_F(HtmlPaneTest, DoubleClickSelectsAWord) {
  Pane->LoadFromString(Cp("<p>Слово один, word2 три"), "");
  int Doubles = 0;
  Pane->OnMouseDouble = [&](THtmlPane*, TMouseButton B, TShiftState, int, int) {
    EXPECT_EQ(B, TMouseButton::mbLeft);
    ++Doubles;
  };
  const QPoint P = PointOfText("word2", 6);
  Click(Panel(), P);
  // The same order Qt uses for a double click: press, release, the double-click event, then
  // release.
  SendMouse(Panel(), QEvent::MouseButtonDblClick, P, Qt::LeftButton, Qt::LeftButton);
  Release(Panel(), P);
  EXPECT_EQ(Pane->SelText(), "word2");
  EXPECT_EQ(Doubles, 1);
  const QPoint R = PointOfText("Слово", 12);
  Click(Panel(), R);
  SendMouse(Panel(), QEvent::MouseButtonDblClick, R, Qt::LeftButton, Qt::LeftButton);
  Release(Panel(), R);
  // The comma and the space end the word, and Cyrillic letters count as word characters.
  EXPECT_EQ(Pane->SelText(), Cp("Слово")) << "Cyrillic letters are word characters";
}

TEST_F(HtmlPaneTest, SelectionApi) {
  Pane->LoadFromString("abcdefgh", "");
  // Start 2 with length 3 selects cde. Start 5 with length -2 selects backwards to position 3,
  // giving de, and SelLength keeps the sign.
  Pane->SetSelStart(2);
  Pane->SetSelLength(3);
  EXPECT_EQ(Pane->SelText(), "cde");
  EXPECT_EQ(Pane->SelLength(), 3);
  Pane->SetSelStart(5);
  Pane->SetSelLength(-2);
  EXPECT_EQ(Pane->SelText(), "de");
  EXPECT_EQ(Pane->SelLength(), -2);
  Pane->SetNoSelect(true);
  EXPECT_EQ(Pane->SelText(), "");
}

TEST_F(HtmlPaneTest, CharactersOutsideTheCodePageAreSelectedAndCopiedAsThemselves) {
  Pane->LoadFromString("a&#937;b &#128512;? &amp;", "");
  // Positions count buffer characters, so 1 to 5 covers Ω, b, the space, the emoji and ?. SelText
  // writes each character outside the code page as a &#N; reference, while the clipboard gets the
  // characters themselves.
  Pane->SetSelStart(1);
  Pane->SetSelLength(5);
  EXPECT_EQ(Pane->SelText(), "&#937;b &#128512;?");
  Pane->CopyToClipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("Ωb 😀?"));
}

// A reference the text shows as it is ("&#38;#N;" in the page) and a character outside the code
// page ("&#N;"), alone and side by side: the clipboard gets what is shown, and the selected
// text tells the one from the other.
TEST_F(HtmlPaneTest, ReferencesShownAsTextAreCopiedAsText) {
  // A literal & before #N; is written as &#38; in SelText, so it cannot be confused with a
  // character outside the code page; the clipboard turns both back into what the page shows.
  struct Case {
    const char* Html;
    const char* Sel;   // SelText, without the line end
    const char* Copy;  // the clipboard, UTF-8
  } const Cases[] = {
      {"&#38;#128512;", "&#38;#128512;", "&#128512;"},
      {"&amp;#937;", "&#38;#937;", "&#937;"},
      {"&#128512;", "&#128512;", "\xF0\x9F\x98\x80"},
      {"&#38;#128512;&#128512; &amp;#937; &#937;", "&#38;#128512;&#128512; &#38;#937; &#937;",
       "&#128512;\xF0\x9F\x98\x80 &#937; \xCE\xA9"},
      // A reference to a character the code page has, shown as it is.
      {"&amp;#65; &amp;#38;", "&#38;#65; &#38;#38;", "&#65; &#38;"},
      // Nothing that reads as a reference: a '&' stays itself.
      {"a &amp; b &amp;#x41; &amp;#12345678; &amp;#; &amp;&#128512;;", "a & b &#x41; &#12345678; &#; &&#128512;;",
       "a & b &#x41; &#12345678; &#; &\xF0\x9F\x98\x80;"},
  };
  for (const Case& C : Cases) {
    Pane->LoadFromString(C.Html, "");
    Pane->SelectAll();
    // SelectAll adds a line end, \r\n in SelText and \n on the clipboard.
    EXPECT_EQ(Pane->SelText(), std::string(C.Sel) + "\r\n") << C.Html;
    Pane->CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), std::string(C.Copy) + "\n") << C.Html;
  }
}

// ---------------------------------------------------------------- animation

TEST_F(HtmlPaneTest, AnimationRunsOnlyForVisibleGifs) {
  const std::string Gif = MakeAnimatedGif(10, 10, 3);
  std::vector<std::unique_ptr<TMemoryStream>> Streams;
  // Every request gets a fresh stream over the same GIF bytes, kept alive in Streams for the rest
  // of the test.
  Pane->OnImageRequest = [&](THtmlPane*, const std::string&, TStream*& Stream) {
    Streams.push_back(std::make_unique<TMemoryStream>(Gif));
    Stream = Streams.back().get();
  };
  std::uint64_t Now = 1000;
  // The animator's clock reads Now, so frames advance only when the test moves Now and calls Tick.
  Pane->Pictures().Animator.Clock = [&] { return Now; };
  Pane->LoadFromString("<img src=\"a.gif\"><img src=\"a.gif\">" + LongPage(150) + "<img src=\"a.gif\">", "");
  std::vector<TImageObj*> Imgs = Images(*Pane->SectionList());
  ASSERT_EQ(Imgs.size(), 3u);
  std::vector<TGIFImage*> Gifs;
  for (TImageObj* I : Imgs) {
    Gifs.push_back(dynamic_cast<TGIFImage*>(I->Image));
    ASSERT_TRUE(Gifs.back());
  }
  EXPECT_NE(Gifs[0], Gifs[1]) << "each occurrence animates on its own";
  // Painting tells the animator which GIFs are on screen and starts its timer.
  Paint();
  EXPECT_TRUE(Pane->Pictures().Animator.TimerEnabled());
  auto Frames = [&] {
    std::vector<int> F;
    for (TGIFImage* G : Gifs) F.push_back(G->CurrentFrame());
    return F;
  };
  // 150 ms passes one 100 ms frame delay, so each visible GIF goes from frame 1 to 2 while the one
  // 150 lines down stays at 1.
  Now += 150;
  Pane->Pictures().Animator.Tick();
  EXPECT_EQ(Frames(), (std::vector<int>{2, 2, 1})) << "the GIF below the view stays still";

  // Scrolled to the bottom: the top two stop, the last one runs.
  Pane->SetVScrollBarPosition(Pane->VScrollBarRange());
  Paint();
  Now += 150;
  Pane->Pictures().Animator.Tick();
  // At the bottom the last GIF advances to 2, and the top two stay at 2.
  EXPECT_EQ(Frames(), (std::vector<int>{2, 2, 2}));
  // A partial repaint elsewhere does not stop the visible one.
  Panel()->repaint(0, 0, 5, 5);
  // A 5 x 5 repaint in the corner does not mark the visible GIF as hidden, so it moves on to 3.
  Now += 150;
  Pane->Pictures().Animator.Tick();
  EXPECT_EQ(Frames(), (std::vector<int>{2, 2, 3}));
}

// ---------------------------------------------------------------- event order

TEST_F(HtmlPaneTest, EventOrderOfALoadAndAClick) {
  std::vector<std::string> Log;
  Pane->OnProcessing = [&](THtmlPane*, bool On) { Log.push_back(On ? "processing on" : "processing off"); };
  Pane->OnSoundRequest = [&](IHtmlHost*, const std::string& Src, int, bool Terminate) {
    Log.push_back("sound '" + Src + "'" + (Terminate ? " stop" : ""));
  };
  Pane->OnMeta = [&](IHtmlHost*, const std::string& HttpEq, const std::string&, const std::string&) {
    Log.push_back("meta " + HttpEq);
  };
  Pane->OnMetaRefresh = [&](THtmlPane*, int Delay, const std::string& URL) {
    Log.push_back("refresh " + std::to_string(Delay) + " " + URL);
  };
  Pane->LoadFromString(
      "<meta http-equiv=refresh content=\"7;url=n.htm\"><a href=\"pic.htm\"><img src=\"i.bmp\" width=40 height=40></a>",
      "");
  // Processing is on first, then a stop request with an empty sound name, then the meta event
  // during parsing. Processing is off before the refresh is reported.
  EXPECT_EQ(Log, (std::vector<std::string>{"processing on", "sound '' stop", "meta refresh", "processing off",
                                           "refresh 7 n.htm"}));
  Log.clear();
  Pane->OnProcessing = nullptr;
  Pane->OnMouseUp = [&](THtmlPane*, TMouseButton, TShiftState, int, int) { Log.push_back("mouse up"); };
  Pane->OnImageClick = [&](THtmlPane*, TImageObj*, TMouseButton, TShiftState, int X, int Y) {
    Log.push_back("image " + std::to_string(X) + "," + std::to_string(Y));
  };
  Pane->OnHotSpotClick = [&](THtmlPane*, const std::string& Src, bool& Handled) {
    Log.push_back("hot spot " + Src);
    Handled = true;
  };
  Paint();
  TImageObj* I = Images(*Pane->SectionList()).at(0);
  // The click is 5 px right of and 6 px below the image's drawn corner. OnImageClick gets those
  // offsets after OnMouseUp and before the link handler.
  Click(Panel(), QPoint(I->DrawX + 5, I->DrawYY + 6 - Pane->VScrollBarPosition()));
  EXPECT_EQ(Log, (std::vector<std::string>{"mouse up", "image 5,6", "hot spot pic.htm"}));
}

TEST_F(HtmlPaneTest, HistoryOfLoadedFiles) {
  for (const char* Name : {"a.htm", "b.htm", "c.htm"})
    WriteFile(Name, std::string("<title>") + Name + "</title><p>" + Name);
  Pane->SetHistoryMaxCount(2);
  int Changes = 0;
  Pane->OnHistoryChange = [&](THtmlPane*) { ++Changes; };
  Pane->LoadFromFile("a.htm");
  Pane->LoadFromFile("b.htm");
  Pane->LoadFromFile("b.htm");  // the same file again adds nothing
  Pane->LoadFromFile("c.htm");
  EXPECT_EQ(Pane->History(), (std::vector<std::string>{fDir + "c.htm", fDir + "b.htm"}));
  EXPECT_EQ(Pane->TitleHistory(), (std::vector<std::string>{"c.htm", "b.htm"}));
  // Three changes, for a, b and c, since the repeated b adds none; history is newest first and
  // keeps only the last two.
  EXPECT_EQ(Changes, 3);
  // Index 1 is b, one step back, and selecting it loads that file along with its title.
  Pane->SetHistoryIndex(1);
  EXPECT_EQ(Pane->CurrentFile(), fDir + "b.htm");
  EXPECT_EQ(Pane->DocumentTitle(), "b.htm");
  Pane->SetHistoryMaxCount(1);
  EXPECT_TRUE(Pane->History().empty()) << "a smaller count clears the history";
}

TEST_F(HtmlPaneTest, APictureArrivingWhileBusyIsNotLost) {
  const std::string Png = MakePicture(30, 20, "PNG");
  bool Refused = false;
  // Every picture is left pending; b.png is requested while the load is still running.
  Pane->OnImageRequest = [&](THtmlPane* Sender, const std::string& Src, TStream*& Stream) {
    Stream = WaitStream();
    if (Src == "b.png") {
      // Handed in from inside the load, while the control is busy.
      TMemoryStream S(Png);
      // InsertImage called from inside the load is expected to return false.
      Refused = !Sender->InsertImage("a.png", &S);
    }
  };
  Pane->LoadFromString("<img src=\"a.png\"> <img src=\"b.png\">", "");
  EXPECT_TRUE(Refused);
  TImageObj* A = ImageBySource(*Pane->SectionList(), "a.png");
  ASSERT_TRUE(A);
  EXPECT_EQ(A->Image, nullptr);
  // The refused picture still arrives later through the event loop, and ProcessPending lets the
  // following layout give it its 30 px width.
  ASSERT_TRUE(ProcessUntil([&] { return A->Image != nullptr; }));
  ProcessPending();
  EXPECT_EQ(A->ObjWidth, 30);
}
