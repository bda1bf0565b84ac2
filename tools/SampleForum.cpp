// sample-forum: a small forum on loopback that answers the export scripts and forms, so that
// the client can be tried without a real forum.
//
//   sample-forum --port-file F          listen on a free port, write it to F, serve until killed
//   sample-forum --port P               listen on port P (0: any)
//   sample-forum --try-port P           port P when it is free, else any
//   sample-forum --state FILE           keep what is written to the forum in FILE across runs
//   sample-forum --write-ini PATH       write the "Forum URL List" of PATH for this server
//   sample-forum --prepare-home DIR     give the program folder DIR the forum's smileys
//   sample-forum --post-delay MS        answer the forms but the login MS milliseconds late
//   sample-forum ... --no-serve         exit after writing
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "engine/JOXGlobals.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "tests/support/FakeServer.h"
#include "tests/support/SampleForum.h"
#include "tests/support/SamplePictures.h"

using testsupport::FakeServer;
using testsupport::SampleForum;

namespace {

// ---------------------------------------------------------------- command line

void WriteIni(const std::string& path, int port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/forum";
  TUrlSet u(SectionURLList);
  u.Script1URL = base + "/export/s1.php";
  u.Script2URL = base + "/export/s2.php";
  u.Script3URL = base + "/export/s3.php";
  u.ScriptPM = base + "/export/pm.php";
  u.ScriptMeetingURL = base + "/export/meeting.php";
  u.Clt1Bk = base + "/export/block.php";
  u.ReplyURL = base + "/index.php";
  u.EditPostURL = base + "/edit.php";
  u.NewThreadURL = base + "/newtopic.php";
  u.AttachmentURL = base + "/attach";
  u.BaseURL = base;
  u.LoginURL = base + "/login.php";
  u.LogoutURL = base + "/logout.php";
  u.DisplayForumURL = base + "/index.php";
  u.DisplayThreadURL = base + "/index.php";
  u.AvatarURL = base + "/avatars";
  TIniFile ini(cp1251::fromUtf8(path));
  u.Save(ini);
}

// The smiley table and pictures, and the poll's bar, in the program folder's "data". Files
// that already hold the same bytes are left alone.
void PrepareHome(const std::string& dir) {
  const std::string data = cp1251::fromUtf8(dir) + "/data";
  auto put = [](const std::string& path, const std::string& bytes) {
    std::string old;
    if (TryReadFileBytes(path, old) && old == bytes) return;
    WriteFileBytes(path, bytes);
  };
  files::ForceDirectories(data + "/smiles");
  put(data + "/smile.htm", fixtures::SmileTableHtml("smiles\\"));
  for (const auto& s : fixtures::SampleSmileys()) put(data + "/smiles/" + s.file, fixtures::SmileyPicture(s.file));
  put(data + "/smiles/bar.gif", fixtures::PollBarPicture());
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: sample-forum [--port P | --try-port P] [--port-file FILE] [--state FILE]\n"
               "                    [--write-ini PATH] [--prepare-home DIR] [--no-serve]\n"
               "  --port P          listen on port P of 127.0.0.1 (0: any free port)\n"
               "  --try-port P      the same, but any free port when P is taken\n"
               "  --port-file FILE  write the port to FILE once listening\n"
               "  --state FILE      keep members, topics, posts and messages in FILE across runs\n"
               "  --write-ini PATH  write the forum addresses into PATH (JOXReader.ini)\n"
               "  --prepare-home DIR  put the forum's smileys into the program folder DIR\n"
               "  --post-delay MS   answer every form but the login MS milliseconds late\n"
               "  --no-serve        exit after writing\n");
  std::exit(2);
}

// The port asked for, or, when tryPort is set and that port is taken, any free one.
std::unique_ptr<FakeServer> Listen(int port, bool tryPort) {
  try {
    return std::make_unique<FakeServer>(port);
  } catch (const std::exception&) {
    if (!tryPort || port == 0) throw;
    std::fprintf(stderr, "sample-forum: port %d is taken; listening on another one\n", port);
    return std::make_unique<FakeServer>(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool portGiven = false, tryPort = false, serve = true;
  long postDelay = 0;
  std::string portFile, iniPath, statePath, homeDir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--port" || a == "--try-port") {
      tryPort = a == "--try-port";
      std::string v = next();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (*end || p < 0 || p > 65535) Usage();
      port = static_cast<int>(p);
      portGiven = true;
    } else if (a == "--port-file") {
      portFile = next();
    } else if (a == "--write-ini") {
      iniPath = next();
    } else if (a == "--state") {
      statePath = next();
    } else if (a == "--prepare-home") {
      homeDir = next();
    } else if (a == "--post-delay") {
      std::string v = next();
      char* end = nullptr;
      postDelay = std::strtol(v.c_str(), &end, 10);
      if (*end || postDelay < 0 || postDelay > 600000) Usage();
    } else if (a == "--no-serve") {
      serve = false;
    } else {
      Usage();
    }
  }

  try {
    if (!homeDir.empty()) PrepareHome(homeDir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample-forum: cannot prepare %s: %s\n", homeDir.c_str(), e.what());
    return 1;
  }

  if (!serve) {
    if (iniPath.empty()) return homeDir.empty() ? (Usage(), 2) : 0;
    if (!portGiven || port == 0) {
      std::fprintf(stderr, "sample-forum: --no-serve needs the server's --port\n");
      return 2;
    }
    try {
      WriteIni(iniPath, port);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sample-forum: %s\n", e.what());
      return 1;
    }
    return 0;
  }

  // The server's threads inherit the blocked signals; the main thread waits for them.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    auto srv = Listen(port, tryPort);
    SampleForum forum(srv->BaseUrl(), cp1251::fromUtf8(statePath));
    forum.Install(*srv);
    // A send that stays on its way for a while, to try what happens meanwhile.
    if (postDelay > 0)
      srv->SetFallback([&forum, postDelay](const testsupport::Request& r) {
        testsupport::Reply reply = forum.Answer(r);
        if (r.method == "POST" && r.path.find("login") == std::string::npos) reply.delayMs = static_cast<int>(postDelay);
        return reply;
      });
    if (!iniPath.empty()) WriteIni(iniPath, srv->Port());
    if (!portFile.empty()) WriteFileBytes(cp1251::fromUtf8(portFile), std::to_string(srv->Port()) + "\n");
    std::printf("sample-forum: serving %s/forum\n", srv->BaseUrl().c_str());
    std::fflush(stdout);
    for (;;) {
      timespec tick{60, 0};
      int s = sigtimedwait(&sigs, nullptr, &tick);
      if (s > 0) break;
      srv->ClearRequests();  // the log is for tests; a long run keeps none of it
    }
    srv->Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample-forum: %s\n", e.what());
    return 1;
  }
  return 0;
}
