// Qt back-ends of the platform that face the desktop: single instance, end of session,
// opening links, and the cp1251 edge of Qt text.
#include "platform/qt/SingleInstance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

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
using TStartResult = single_instance::TSingleInstance::TStartResult;

// ---- single instance ----

TEST(SingleInstance, SecondStartFindsTheFirstAndRaisesIt) {
  single_instance::TSingleInstance first(UniqueName("raise"));
  int raised = 0;
  first.OnRaise = [&] { ++raised; };
  ASSERT_EQ(first.Start(), TStartResult::First);
  EXPECT_TRUE(first.Listening());

  single_instance::TSingleInstance second(first.Name());
  second.OnRaise = [] { FAIL() << "the second instance must not listen"; };
  EXPECT_EQ(second.Start(), TStartResult::Raised);
  EXPECT_FALSE(second.Listening());
  EXPECT_TRUE(PumpUntil([&] { return raised == 1; }));

  single_instance::TSingleInstance third(first.Name());
  EXPECT_EQ(third.Start(), TStartResult::Raised);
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
  EXPECT_EQ(inst.Start(), TStartResult::First);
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

// ---- one program per program folder ----

// The start-up check of one program, in a process of its own on the given display and folder.
class Program {
 public:
  // flockError: the kernel lock of the folder fails with it, as without a lock manager.
  Program(const QString& display, const std::string& folder, int flockError = 0) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("JOXREADER_HOME"), QString::fromStdString(folder));
    if (flockError) env.insert(QStringLiteral("JOX_TEST_FLOCK_ERROR"), QString::number(flockError));
    fProcess.setProcessEnvironment(env);
    fProcess.setProgram(QStringLiteral(JOX_SINGLE_INSTANCE_PROBE));
    fProcess.start();
  }
  ~Program() {
    fProcess.closeWriteChannel();  // a first one ends when its input closes
    if (!fProcess.waitForFinished(kWaitMs)) fProcess.kill();
    fProcess.waitForFinished(kWaitMs);
  }

  // What its start decided: its first line of output.
  std::string Decision() {
    WaitFor([this] { return !Lines().isEmpty(); });
    return Lines().value(0).toStdString();
  }
  bool Printed(const QString& line) {
    return WaitFor([&] { return Lines().contains(line); });
  }
  bool Ended() { return fProcess.state() == QProcess::NotRunning || fProcess.waitForFinished(kWaitMs); }
  void KillHard() {
    ::kill(static_cast<pid_t>(fProcess.processId()), SIGKILL);
    fProcess.waitForFinished(kWaitMs);
  }

 private:
  static constexpr int kWaitMs = 30000;

  QStringList Lines() const { return QString::fromUtf8(fOutput).split(u'\n', Qt::SkipEmptyParts); }
  // Reads its output until cond() holds, it ends or the time is up.
  bool WaitFor(const std::function<bool()>& cond) {
    QDeadlineTimer deadline(kWaitMs);
    while (!cond() && !deadline.hasExpired()) {
      fOutput += fProcess.readAllStandardOutput();
      if (cond()) break;
      if (fProcess.state() == QProcess::NotRunning) {
        fOutput += fProcess.readAllStandardOutput();
        break;
      }
      fProcess.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    return cond();
  }

  QProcess fProcess;
  QByteArray fOutput;
};

// Every file and folder under dir with its bytes, size, mode and time of change, so that any
// write (even one undone afterwards) shows.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  const auto entry = [&](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                       std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      std::ifstream f(p, std::ios::binary);
      what += " " + std::string(std::istreambuf_iterator<char>(f), {});
    }
    out[fs::relative(p, dir).string()] = what;
  };
  entry(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir)) entry(e.path());
  return out;
}

void WriteOldFile(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001: a rewrite cannot keep it
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Two display names of this process's own, whose single-instance sockets are removed at the end.
struct TwoDisplays {
  TwoDisplays(const char* hereTag, const char* thereTag) {
    const QString pid = QString::number(QCoreApplication::applicationPid());
    here = QStringLiteral(":jox%1%2").arg(pid, QLatin1String(hereTag));
    there = QStringLiteral(":jox%1%2").arg(pid, QLatin1String(thereTag));
  }
  ~TwoDisplays() {
    for (const QString& display : {here, there}) {
      ScopedEnv w("WAYLAND_DISPLAY", nullptr), x("DISPLAY", display.toUtf8().constData());
      QLocalServer::removeServer(single_instance::TSingleInstance::DefaultName());
    }
  }
  QString here, there;
};

TEST(SingleInstance, OneProgramPerProgramFolderWhateverTheDisplay) {
  testsupport::TempDir tmp("jox-instance");
  const std::string folder = tmp.dir() + "home/";  // missing: the first program makes it
  const TwoDisplays displays("here", "there");
  const QString &here = displays.here, &there = displays.there;

  auto first = std::make_unique<Program>(here, folder);
  ASSERT_EQ(first->Decision(), "first");
  WriteOldFile(folder + "data/pm/in.box", "JOX List of PM Messages kept");
  WriteOldFile(folder + "JOXReader.ini", "[Session]\r\nWorkOffline=1\r\n");
  const auto before = Snapshot(folder);

  {
    Program second(there, folder);
    EXPECT_EQ(second.Decision(), "folder in use");
    EXPECT_TRUE(second.Ended());
  }
  EXPECT_EQ(Snapshot(folder), before);  // the refused start wrote nothing

  // The same folder under another spelling is the same folder.
  const std::string link = tmp.dir() + "link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  {
    Program viaLink(there, link);
    EXPECT_EQ(viaLink.Decision(), "folder in use");
  }
  {
    Program sameDisplay(here, folder);
    EXPECT_EQ(sameDisplay.Decision(), "raised");
  }
  EXPECT_TRUE(first->Printed(QStringLiteral("raise")));
  {
    Program otherFolder(there, tmp.dir() + "other/");
    EXPECT_EQ(otherFolder.Decision(), "first");
  }
  EXPECT_EQ(Snapshot(folder), before);

  // With the folder's lock file removed (by a cleaner of old files), a start that makes and
  // locks a new one still finds the first running.
  ASSERT_TRUE(files::DeleteFile(folder + files::TFolderLock::kLockFileName));
  {
    Program second(there, folder);
    EXPECT_EQ(second.Decision(), "folder in use");
  }

  // A crash of the first does not keep the folder locked.
  first->KillHard();
  first.reset();
  Program next(there, folder);
  EXPECT_EQ(next.Decision(), "first");
}

// Where the folder's lock file cannot be locked, a second program is still refused and a
// killed first one still does not keep the folder; where nothing holds it, no program runs.
TEST(SingleInstance, OneProgramPerFolderWhereTheLockFileCannotBeLocked) {
  testsupport::TempDir tmp("jox-instance");
  const TwoDisplays displays("nolockhere", "nolockthere");
  const QString &here = displays.here, &there = displays.there;
  const struct {
    const char* name;
    std::string lockFileFolder;  // a folder made in the lock file's place, when not empty
    int flockError;
  } cases[] = {
      {"a folder in the lock file's place", files::TFolderLock::kLockFileName, 0},
      {"a file system without locks", "", ENOLCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = tmp.dir() + (c.flockError ? "nolocks/" : "lockdir/");
    std::filesystem::create_directories(folder + c.lockFileFolder);
    auto first = std::make_unique<Program>(here, folder, c.flockError);
    ASSERT_EQ(first->Decision(), "first");
    WriteOldFile(folder + "JOXReader.ini", "[Session]\r\nWorkOffline=1\r\n");
    const auto before = Snapshot(folder);
    {
      Program second(there, folder, c.flockError);
      EXPECT_EQ(second.Decision(), "folder in use");
      EXPECT_TRUE(second.Ended());
    }
    EXPECT_EQ(Snapshot(folder), before);  // the refused start wrote nothing
    first->KillHard();
    first.reset();
    {
      Program next(there, folder, c.flockError);
      EXPECT_EQ(next.Decision(), "first");
    }
  }

  // Nothing can be made where the lock files go: told, and the folder left as it was.
  const std::string folder = tmp.dir() + "nolock/";
  std::filesystem::create_directories(folder + files::TFolderLock::kLockFileName);
  std::filesystem::create_directories(folder + files::TFolderLock::kPidLockFileName);
  const auto before = Snapshot(folder);
  Program refused(there, folder);
  EXPECT_EQ(refused.Decision(), "folder unavailable");
  EXPECT_TRUE(refused.Ended());
  EXPECT_EQ(Snapshot(folder), before);
}

// A program whose kernel lock of the folder fails and one whose lock works never run on one
// folder together, whichever starts first or when they start at the same moment; a killed one
// does not keep the folder from the other kind.
TEST(SingleInstance, OneProgramPerFolderWhenOnlyOneOfTwoCanTakeTheKernelLock) {
  testsupport::TempDir tmp("jox-instance");
  const TwoDisplays displays("mixhere", "mixthere");
  const QString &here = displays.here, &there = displays.there;
  for (const bool firstLocks : {true, false}) {
    SCOPED_TRACE(firstLocks ? "the one with the kernel lock first" : "the one without it first");
    const std::string folder = tmp.dir() + (firstLocks ? "locks/" : "nolocks/");
    const int firstError = firstLocks ? 0 : ENOLCK, secondError = firstLocks ? ENOLCK : 0;
    auto first = std::make_unique<Program>(here, folder, firstError);
    ASSERT_EQ(first->Decision(), "first");
    WriteOldFile(folder + "JOXReader.ini", "[Session]\r\nWorkOffline=1\r\n");
    const auto before = Snapshot(folder);
    {
      Program second(there, folder, secondError);
      EXPECT_EQ(second.Decision(), "folder in use");
      EXPECT_TRUE(second.Ended());
    }
    EXPECT_EQ(Snapshot(folder), before);  // the refused start wrote nothing
    first->KillHard();
    first.reset();
    Program next(there, folder, secondError);
    EXPECT_EQ(next.Decision(), "first");
  }
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("both at once, round " + std::to_string(round));
    const std::string folder = tmp.dir() + "both" + std::to_string(round) + "/";
    Program locks(here, folder), noLocks(there, folder, ENOLCK);
    const std::string decisions = locks.Decision() + ", " + noLocks.Decision();
    EXPECT_TRUE(decisions == "first, folder in use" || decisions == "folder in use, first") << decisions;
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
