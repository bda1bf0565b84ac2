// Qt back-ends of the platform that face the desktop: single instance, end of session,
// opening links, and the cp1251 edge of Qt text.
#include "platform/qt/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <cstring>

#include "platform/Cp1251.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Session.h"
#include "platform/qt/Shell.h"
#include "tests/support/TestUtil.h"

namespace {

// Runs the event loop until pred() holds or five seconds pass.
bool PumpUntil(const std::function<bool()>& pred) {
  QDeadlineTimer deadline(5000);
  while (!pred() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return pred();
}

QString UniqueName(const char* what) {
  return QStringLiteral("JOXReaderTest-%1-%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what));
}

using testsupport::ScopedEnv;

// ---- single instance ----

TEST(SingleInstance, SecondStartFindsTheFirstAndRaisesIt) {
  single_instance::TSingleInstance first(UniqueName("raise"));
  int raised = 0;
  first.OnRaise = [&] { ++raised; };
  ASSERT_TRUE(first.Start());
  EXPECT_TRUE(first.Listening());

  single_instance::TSingleInstance second(first.Name());
  second.OnRaise = [] { FAIL() << "the second instance must not listen"; };
  EXPECT_FALSE(second.Start());
  EXPECT_FALSE(second.Listening());
  EXPECT_TRUE(PumpUntil([&] { return raised == 1; }));

  single_instance::TSingleInstance third(first.Name());
  EXPECT_FALSE(third.Start());
  EXPECT_TRUE(PumpUntil([&] { return raised == 2; }));
}

TEST(SingleInstance, SocketLeftByACrashedRunDoesNotBlockTheStart) {
  const QString name = UniqueName("stale");
  const QByteArray path = (QDir::tempPath() + QLatin1Char('/') + name).toLocal8Bit();
  // A bound socket with nobody listening, as a killed program leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
  ::unlink(path.constData());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  single_instance::TSingleInstance inst(name);
  EXPECT_TRUE(inst.Start());
  EXPECT_TRUE(inst.Listening());
}

TEST(SingleInstance, NameHoldsUserAndDisplay) {
  const QString uid = QString::number(::getuid());
  struct Case {
    const char* wayland;
    const char* x11;
    QString expected;
  } cases[] = {
      {nullptr, ":0", QStringLiteral("JOXReader-%1-_0").arg(uid)},
      {"wayland-1", ":0", QStringLiteral("JOXReader-%1-wayland-1").arg(uid)},
      {nullptr, "host/x:1.0", QStringLiteral("JOXReader-%1-host_x_1.0").arg(uid)},
      {nullptr, nullptr, QStringLiteral("JOXReader-%1-nodisplay").arg(uid)},
  };
  for (const Case& c : cases) {
    ScopedEnv w("WAYLAND_DISPLAY", c.wayland), x("DISPLAY", c.x11);
    EXPECT_EQ(single_instance::TSingleInstance::DefaultName(), c.expected);
  }
}

// ---- end of session ----

TEST(Session, SigtermRunsTheSilentCloseOnceOnTheMainThread) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    int closes = 0;
    bool onMain = false;
    session::TSession s(
        [&] {
          ++closes;
          onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        },
        /*exitAfterClose=*/false);
    ::raise(SIGTERM);
    ::raise(SIGTERM);  // a second signal while closing changes nothing
    EXPECT_TRUE(PumpUntil([&] { return closes > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(s.Closing());
  }
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);  // the previous handling is back
}

TEST(Session, AFailingCloseStillEndsTheClose) {
  session::TSession s([] { throw std::runtime_error("disk full"); }, false);
  s.SilentClose();  // swallowed and logged, never into the event loop
  EXPECT_TRUE(s.Closing());
}

// ---- links ----

TEST(Shell, OnlyWebAndMailLinksAreOpened) {
  std::vector<QUrl> opened;
  shell::SetOpenerForTesting([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  struct Case {
    std::string url;
    bool open;
  } cases[] = {
      {"http://forum.example/index.php?showtopic=12", true},
      {"HTTPS://forum.example/", true},
      {"mailto:someone@example.org", true},
      {"  http://forum.example/a b  ", true},  // blanks around are not part of the link
      {"http://forum.example/?q=" + std::string("тема"_cp), true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.example/x", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"index.php?showtopic=12", false},
      {"http://", false},
      {"http:///path-without-host", false},
      {"mailto:", false},
      {"http://forum.example/\nfile:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) {
    opened.clear();
    EXPECT_EQ(shell::IsOpenableUrl(c.url), c.open) << c.url;
    EXPECT_EQ(shell::OpenUrl(c.url), c.open) << c.url;
    EXPECT_EQ(opened.size(), c.open ? 1u : 0u) << c.url;
  }
  EXPECT_TRUE(shell::OpenUrl("http://forum.example/?q=" + std::string("тема"_cp)));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].host(), QStringLiteral("forum.example"));
  EXPECT_EQ(opened[0].query(QUrl::FullyDecoded), fromCp("q=тема"_cp));
  shell::SetOpenerForTesting({});
}

TEST(Shell, FoldersOpenOnlyWhenTheyExist) {
  std::vector<QUrl> opened;
  shell::SetOpenerForTesting([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  EXPECT_TRUE(shell::OpenFolder(tmp.path().toStdString()));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].isLocalFile());
  EXPECT_EQ(opened[0].toLocalFile(), tmp.path());
  EXPECT_FALSE(shell::OpenFolder(tmp.path().toStdString() + "/missing"));
  EXPECT_FALSE(shell::OpenFolder(""));
  EXPECT_EQ(opened.size(), 1u);
  shell::SetOpenerForTesting({});
}

// ---- cp1251 at the Qt edge ----

TEST(QtText, RoundTripAndCharactersOutsideTheCodePage) {
  const std::string all = [] {
    std::string s;
    for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  EXPECT_EQ(toCp(fromCp(all)), all);
  EXPECT_EQ(toCp(fromCp(all), true), all);
  EXPECT_EQ(fromCp("Ёжик €"_cp), QString::fromUtf8("Ёжик €"));

  struct Case {
    const char* utf8;
    std::string plain, refs;
    const char* back = nullptr;  // what the editor shows of refs again, when not utf8
  } cases[] = {
      {"Привет 中文", std::string("Привет ??"_cp), std::string("Привет &#20013;&#25991;"_cp)},
      {"a\xF0\x9F\x98\x80z", "a?z", "a&#128512;z"},  // one character outside the BMP
      {"", "", ""},
      // The code page's own characters stay single bytes; a typed reference goes as typed,
      // and one to a character outside the code page reads back as that character.
      {"€ № — «ёлка» ї Ω ≈", std::string("€ № — «ёлка» ї ? ?"_cp), std::string("€ № — «ёлка» ї &#937; &#8776;"_cp)},
      {"&#937; &#65; &amp; &#", "&#937; &#65; &amp; &#", "&#937; &#65; &amp; &#", "Ω &#65; &amp; &#"},
      // A '&' written "&#38;" to show a reference as it is stays so.
      {"&#38;#128512;&#128512;", "&#38;#128512;&#128512;", "&#38;#128512;&#128512;", "&#38;#128512;\xF0\x9F\x98\x80"},
      {"&#55357; &#1114112; &#12345678901; &#937 &#x3A9;", "&#55357; &#1114112; &#12345678901; &#937 &#x3A9;",
       "&#55357; &#1114112; &#12345678901; &#937 &#x3A9;"},
  };
  for (const Case& c : cases) {
    const QString q = QString::fromUtf8(c.utf8);
    EXPECT_EQ(toCp(q), c.plain) << c.utf8;
    EXPECT_EQ(toCp(q, true), c.refs) << c.utf8;
    EXPECT_EQ(fromCpRefs(c.refs), QString::fromUtf8(c.back ? c.back : c.utf8)) << c.utf8;
  }
  const QChar lone[] = {QChar(u'x'), QChar(char16_t(0xD83D)), QChar(u'y')};
  EXPECT_EQ(toCp(QString(lone, 3), true), "x?y");
}

}  // namespace
