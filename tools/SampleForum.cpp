// sample-forum: a small forum on loopback that answers the export scripts, so that the client
// can be tried without a real forum.
//
//   sample-forum --port-file F          listen on a free port, write it to F, serve until killed
//   sample-forum --port P               listen on port P (0: any)
//   sample-forum --write-ini PATH       write the "Forum URL List" of PATH for this server
//   sample-forum ... --no-serve         exit after writing
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/JOXGlobals.h"
#include "engine/JOXMarkup.h"
#include "engine/JOXParse.h"
#include "platform/Cp1251.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"
#include "tests/support/FakeServer.h"
#include "tests/support/ForumFixtures.h"

using namespace fixtures;
using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::Request;

namespace {

std::string S(std::string_view v) { return std::string(v); }

// ---------------------------------------------------------------- pictures

// PNG without compression (stored deflate blocks): enough for small pictures made here.
uint32_t Crc32(const std::string& bytes, std::size_t from) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    ready = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) c = table[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  PutBE32(png, static_cast<uint32_t>(data.size()));
  std::size_t start = png.size();
  png += type;
  png += data;
  PutBE32(png, Crc32(png, start));
}

template <class Pixel>
std::string MakePng(int w, int h, Pixel pixel) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < w; ++x) {
      uint32_t rgb = pixel(x, y);
      raw += static_cast<char>(rgb >> 16);
      raw += static_cast<char>(rgb >> 8);
      raw += static_cast<char>(rgb);
    }
  }
  std::string z = "\x78\x01";
  for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    bool last = pos + n >= raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  for (char c : raw) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  PutBE32(ihdr, static_cast<uint32_t>(w));
  PutBE32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

// A landscape: sky, sun, hills.
std::string SamplePicture() {
  return MakePng(160, 100, [](int x, int y) -> uint32_t {
    int dx = x - 120, dy = y - 28;
    if (dx * dx + dy * dy < 180) return 0xFFD23C;
    int hill = 70 + static_cast<int>(12 * std::sin(x / 17.0)) - x / 12;
    if (y > hill) return y > 90 ? 0x3C7828 : 0x5AA03C;
    return 0x78B4FF - static_cast<uint32_t>(y / 2) * 0x010100;
  });
}

// A round face in the user's colour.
std::string Avatar(uint32_t colour) {
  return MakePng(64, 64, [colour](int x, int y) -> uint32_t {
    int dx = x - 32, dy = y - 32, d = dx * dx + dy * dy;
    if (d > 30 * 30) return 0xFFFFFF;
    if ((x == 24 || x == 40) && y >= 22 && y <= 27) return 0x202020;
    if (y == 42 && x > 22 && x < 42) return 0x202020;
    return colour;
  });
}

// ---------------------------------------------------------------- the forum

struct User {
  int id;
  std::string nick;
  std::string avatarId;  // as the profile reply gives it
  std::string avatarFile;
  uint32_t colour;
  std::vector<std::pair<std::string, std::string>> props;
  std::string regDate;
};

struct Thread {
  FxThread info;
  std::string forumId;
  std::vector<FxPost> posts;
};

class SampleForum {
 public:
  explicit SampleForum(std::string base) : fBase(std::move(base)) { Build(); }
  void Install(FakeServer& srv);

 private:
  void Build();
  void AddThread(const std::string& forumId, std::string id, std::string title, std::string descr,
                 const std::vector<std::string>& texts, int firstAuthor, std::string status = {},
                 std::string pollId = {});
  const Thread* FindThread(std::string_view id) const;
  const FxPost* FindPost(std::string_view id, const Thread** owner, std::size_t* index) const;
  const User* FindUser(std::string_view nick) const;

  Reply Script1(const Request& r);
  Reply Script2(const Request& r);
  Reply Script3(const Request& r);
  Reply Block(const Request& r);
  Reply Meeting(const Request& r);
  Reply PM(const Request& r);
  Reply Login(const Request& r);
  Reply PostForm(const Request& r);
  Reply EditForm(const Request& r);
  Reply NewTopicForm(const Request& r);
  const User* CurrentUser(const Request& r) const;
  Thread* FindThreadRw(std::string_view id);

  std::string fBase;
  long fNow = static_cast<long>(std::time(nullptr));
  std::vector<FxForum> fForums;
  std::vector<Thread> fThreads;
  std::vector<User> fUsers;
  std::vector<FxPM> fPMs;
  // Every handler runs under this lock: the forms change the forum while it is read.
  std::mutex fMutex;
  std::set<int> fReadPMs;
  std::string fPicture = SamplePicture();
};

std::string Stamp(long t) { return std::to_string(t); }

std::string QuoteHtml(const std::string& who, const std::string& when, const std::string& text) {
  return "<!--QuoteBegin-" + who + "+" + when + "--><div class='quotetop'>" + S("Цитата"_cp) + "(" + who + " @ " +
         when + ")</div><div class='quotemain'><!--QuoteEBegin-->" + text +
         "<!--QuoteEnd--></div><!--QuoteEEnd-->";
}

void SampleForum::Build() {
  fForums = {{"1", S("Общий форум"_cp)}, {"2", S("Техника & программы"_cp)}};

  auto user = [&](int id, std::string_view nick, std::string avatarId, std::string avatarFile, uint32_t colour,
                  std::string_view city, std::string_view about) {
    User u{id, S(nick), std::move(avatarId), std::move(avatarFile), colour, {}, "12.03.2005"};
    u.props = {{S("Город"_cp), S(city)},
               {S("Интересы"_cp), S("чтение форума, походы"_cp)},
               {S("О себе"_cp), S(about)}};
    fUsers.push_back(std::move(u));
  };
  user(1, "Администратор"_cp, "upload:av-1.png", "av-1.png", 0xE05050, "Москва"_cp,
       "Слежу за порядком.<nl>Пишите в личку."_cp);
  user(2, "Вася Пупкин"_cp, "upload:av-2.png", "av-2.png", 0x5080E0, "Тверь"_cp, "Люблю длинные темы."_cp);
  user(3, "Маша"_cp, "upload:av-3.png", "av-3.png", 0xE0A040, "Санкт-Петербург"_cp, "Фотографирую."_cp);
  user(4, "Petrovich", "noavatar", "", 0, "Новосибирск"_cp, "Старожил."_cp);
  user(5, "Гость & Ко"_cp, fBase + "/forum/avatars/ext-5.png", "ext-5.png", 0x50B070, "Казань"_cp,
       "Ник с амперсандом."_cp);

  const std::vector<std::string> sentences = {
      S("Добрый день всем участникам!"_cp),
      S("Сегодня обсуждаем, как лучше читать форум без браузера."_cp),
      S("Клиент хранит прочитанные темы на диске, так что их можно читать и без сети."_cp),
      S("Согласен с предыдущим оратором, но есть нюансы."_cp),
      S("А у меня всё работает, проверял вчера вечером."_cp),
      S("Подскажите, где включается показ аватаров?"_cp),
      S("В настройках, на вкладке «Вид»."_cp),
      S("Спасибо, нашёл. Ёлки-палки, как я раньше не видел!"_cp),
      S("Цены на железо опять выросли — ждём распродаж."_cp),
      S("Кто поедет в субботу на встречу? Запишитесь в списке."_cp),
      S("Отличная погода была на выходных, выложу фотографии."_cp),
      S("Тема интересная, подписываюсь."_cp),
  };
  const std::vector<std::string> who = {S("Администратор"_cp), S("Вася Пупкин"_cp), S("Маша"_cp), "Petrovich",
                                        S("Гость & Ко"_cp)};

  std::vector<std::string> texts;
  for (int i = 0; i < 50; ++i) {
    std::string t = sentences[static_cast<std::size_t>(i) % sentences.size()];
    if (i % 3 == 1) t += "<br />" + sentences[static_cast<std::size_t>(i * 5 + 2) % sentences.size()];
    if (i % 4 == 2) t += "<br /><b>" + S("Важно:"_cp) + "</b> <i>" + S("не забудьте обновить клиент."_cp) + "</i>";
    if (i > 0 && i % 7 == 0) {
      std::string prev = sentences[static_cast<std::size_t>(i - 1) % sentences.size()];
      t = QuoteHtml(who[static_cast<std::size_t>(i - 1) % who.size()], "12.03.2024, 10:0" + std::to_string(i % 10),
                    prev) + "<br />" + t;
    }
    if (i == 3 || i == 24)
      t += "<br />" + S("Вот фотография с прогулки:"_cp) + "<br /><img src=\"" + fBase +
           "/forum/img/sample.png\" border=\"0\" alt=\"user posted image\" />";
    if (i == 10)
      t += "<br />" + S("Ссылка:"_cp) + " <a href=\"" + fBase + "/forum/index.php?showtopic=102\" target=\"_blank\">" +
           S("тема с опросом"_cp) + "</a>";
    texts.push_back(std::move(t));
  }
  AddThread("1", "101", S("Добро пожаловать на форум"_cp), S("знакомство и первые вопросы"_cp), texts, 0);
  if (!fThreads.back().posts.empty()) fThreads.back().posts[5].attachId = "notes.txt";

  AddThread("1", "102", S("Каким клиентом вы читаете форум?"_cp), S("опрос"_cp),
            {S("Проголосуйте, пожалуйста."_cp), S("Я за клиент, браузер надоел."_cp), S("Пока в браузере."_cp),
             S("Клиент удобнее: всё сохраняется."_cp), S("А можно несколько вариантов?"_cp),
             S("Нет, только один."_cp)},
            1, "", "7");
  AddThread("1", "103", S("Встреча участников в субботу"_cp), S("запись в список"_cp),
            {S("Собираемся в субботу в 12:00 у фонтана."_cp), S("Записался, буду с другом."_cp),
             S("Постараюсь прийти."_cp), S("Тема закрыта, список ниже."_cp)},
            2, "closed");
  AddThread("2", "201", S("Не показываются картинки"_cp), S("помогите разобраться"_cp),
            {S("После обновления не видно картинок в сообщениях."_cp),
             S("Проверьте, включена ли загрузка картинок в настройках."_cp), S("Включена, всё равно нет."_cp),
             S("Очистите кэш картинок и перезапустите клиент."_cp), S("Помогло, спасибо!"_cp)},
            3);
  AddThread("2", "202", S("Старая тема про модемы"_cp), S("перенесена"_cp),
            {S("Тема перенесена в архив."_cp)}, 4, "link");

  fPMs = {
      {9001, Stamp(fNow - 3600 * 5), S("Добро пожаловать"_cp), 1, S("Администратор"_cp), 2, S("Вася Пупкин"_cp), "in",
       S("Здравствуйте!<br>Рады видеть вас на форуме.<br>Правила в первой теме."_cp)},
      {9002, Stamp(fNow - 3600), S("Фотографии с прогулки"_cp), 3, S("Маша"_cp), 2, S("Вася Пупкин"_cp), "in",
       S("Привет! Выложила фотографии в теме.<br>Посмотри, если будет время."_cp)},
  };
}

void SampleForum::AddThread(const std::string& forumId, std::string id, std::string title, std::string descr,
                            const std::vector<std::string>& texts, int firstAuthor, std::string status,
                            std::string pollId) {
  Thread t;
  t.forumId = forumId;
  const long start = fNow - 86400L * 20 + static_cast<long>(fThreads.size()) * 7200;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const User& u = fUsers[(static_cast<std::size_t>(firstAuthor) + i * 3 + i / 4) % fUsers.size()];
    FxPost p;
    p.id = std::to_string(std::stoi(id) * 1000 + static_cast<int>(i) + 1);
    p.title = i == 0 ? title : "Re: " + title;
    p.author = u.nick;
    p.authorId = std::to_string(u.id);
    p.timeStamp = Stamp(start + static_cast<long>(i) * 5400);
    p.text = texts[i];
    t.posts.push_back(std::move(p));
  }
  t.info.id = std::move(id);
  t.info.title = std::move(title);
  t.info.timeStamp = t.posts.back().timeStamp;
  t.info.pollId = std::move(pollId);
  t.info.status = std::move(status);
  t.info.replies = static_cast<int>(t.posts.size()) - 1;
  t.info.creator = t.posts.front().author;
  t.info.creatorId = t.posts.front().authorId;
  t.info.poster = t.posts.back().author;
  t.info.posterId = t.posts.back().authorId;
  t.info.description = std::move(descr);
  fThreads.push_back(std::move(t));
}

const Thread* SampleForum::FindThread(std::string_view id) const {
  for (const auto& t : fThreads)
    if (t.info.id == id) return &t;
  return nullptr;
}

const FxPost* SampleForum::FindPost(std::string_view id, const Thread** owner, std::size_t* index) const {
  for (const auto& t : fThreads)
    for (std::size_t i = 0; i < t.posts.size(); ++i)
      if (t.posts[i].id == id) {
        if (owner) *owner = &t;
        if (index) *index = i;
        return &t.posts[i];
      }
  return nullptr;
}

const User* SampleForum::FindUser(std::string_view nick) const {
  for (const auto& u : fUsers)
    if (cp1251::sameText(u.nick, nick)) return &u;
  return nullptr;
}

// ---------------------------------------------------------------- requests

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> Query(const Request& r) {
  std::map<std::string, std::string> q;
  std::string_view rest = r.query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) q[PercentDecode(piece)] = "";
    else q[PercentDecode(piece.substr(0, eq))] = PercentDecode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

const char kEmptyPage[] = "<html><head></head><body></body></html>";

// Script1: post texts (?mpost=) and the news (? or ?bluetime=).
Reply SampleForum::Script1(const Request& r) {
  auto q = Query(r);
  if (q.count("mpost")) {
    const Thread* t = nullptr;
    std::size_t index = 0;
    const FxPost* p = FindPost(q["mpost"], &t, &index);
    if (!p) return Reply::Text(NotFoundReply());
    if (q["llimit"] == "0") return Reply::Text(PostContentReply(*p, t->info.id, t->forumId, t->info.description));
    std::vector<FxPost> after(t->posts.begin() + static_cast<std::ptrdiff_t>(index) + 1, t->posts.end());
    return Reply::Text(PostContentReply(*p, t->info.id, t->forumId, t->info.description, &after));
  }
  long since = q.count("bluetime") ? std::atol(q["bluetime"].c_str()) : 0;
  std::vector<FxNewsItem> items;
  for (const auto& t : fThreads) {
    const FxPost& last = t.posts.back();
    if (std::atol(last.timeStamp.c_str()) <= since) continue;
    items.push_back({t.forumId, last.id, t.info.id, t.info.title, last.author, last.timeStamp, t.info.pollId,
                     t.info.status});
  }
  return Reply::Text(NewsReply(items, Stamp(static_cast<long>(std::time(nullptr)))));
}

// Script2: forum list, thread lists, whole threads, polls.
Reply SampleForum::Script2(const Request& r) {
  auto q = Query(r);
  if (q.count("forumlist")) return Reply::Text(ForumListReply(fForums));
  if (q.count("forum")) {
    std::vector<FxThread> list;
    for (const auto& t : fThreads)
      if (t.forumId == q["forum"]) list.push_back(t.info);
    return Reply::Text(ThreadListReply(list));
  }
  if (q.count("thread")) {
    const Thread* t = FindThread(q["thread"]);
    if (!t) return Reply::Text(WholeThreadReply("", "", {}));
    return Reply::Text(WholeThreadReply(t->forumId, t->info.pollId, t->posts));
  }
  if (q.count("poll")) {
    const Thread* t = FindThread(q["poll"]);
    if (!t || t->info.pollId.empty()) return Reply::Text("no poll");
    return Reply::Text(PollReply(t->info.title, {{S("Только клиентом"_cp), 12},
                                                 {S("Только в браузере"_cp), 5},
                                                 {S("По-разному"_cp), 8}}));
  }
  return Reply::Status(404, "unknown query");
}

// Script3: profiles (?pa=finduser&user=<nick as the forum stores it>).
Reply SampleForum::Script3(const Request& r) {
  auto q = Query(r);
  const User* u = FindUser(HTMLString2Visible(q["user"]));
  if (!u) return Reply::Text("<html><body>" + S("Пользователь не найден"_cp) + "</body></html>");
  FxProfile p;
  p.props = u->props;
  p.props.emplace_back(S("Сообщений"_cp), std::to_string(100 + u->id * 37));
  p.userId = std::to_string(u->id);
  p.avatarId = u->avatarId;
  p.regDate = u->regDate;
  return Reply::Text(ProfileReply(p));
}

// Blocks of post texts: the asked post and the ones after it.
Reply SampleForum::Block(const Request& r) {
  auto q = Query(r);
  const Thread* t = nullptr;
  std::size_t index = 0;
  if (!FindPost(q["mpost"], &t, &index)) return Reply::Text(NotFoundReply());
  std::size_t count = static_cast<std::size_t>(std::max(1, std::atoi(q["backlimit"].c_str())));
  std::vector<FxPost> block(t->posts.begin() + static_cast<std::ptrdiff_t>(index),
                            t->posts.begin() + static_cast<std::ptrdiff_t>(std::min(t->posts.size(), index + count)));
  return Reply::Text(PostBlockReply(block, t->info.description));
}

Reply SampleForum::Meeting(const Request& r) {
  auto q = Query(r);
  if (q["thread"] != "103") return Reply::Text(MeetingErrorReply());
  const long t0 = fNow - 86400L * 3;
  return Reply::Text(MeetingReply("3", Stamp(t0),
                                  {{Stamp(t0 + 600), "3", S("Маша"_cp), 1, 4, S("Возьму фотоаппарат"_cp)},
                                   {Stamp(t0 + 4000), "2", S("Вася Пупкин"_cp), 2, 3, S("С другом"_cp)},
                                   {Stamp(t0 + 9000), "4", "Petrovich", 1, 2, ""}}));
}

Reply SampleForum::PM(const Request& r) {
  auto q = Query(r);
  if (q.count("myfolders")) return Reply::Text(FoldersReply({{"in", S("Входящие"_cp)}, {"out", S("Отправленные"_cp)}}));
  if (q.count("list")) {
    std::vector<FxPM> list;
    for (const auto& m : fPMs)
      if (q["list"] == "2" || !fReadPMs.count(m.id)) list.push_back(m);
    return Reply::Text(PMListReply(list));
  }
  if (q.count("read")) {
    for (const auto& m : fPMs)
      if (std::to_string(m.id) == q["read"]) return Reply::Text(PMMessageReply(m));
    return Reply::Text("<html><body>no such message</body></html>");
  }
  if (q.count("mkread")) {
    int id = std::atoi(q["mkread"].c_str());
    if (q["mark"] == "1") fReadPMs.insert(id);
    else fReadPMs.erase(id);
    return Reply::Text(kEmptyPage);
  }
  return Reply::Status(404, "unknown query");
}

// The login form: any user name of the forum is let in, with the cookies the forum sets.
Reply SampleForum::Login(const Request& r) {
  std::string name;
  const std::string key = "name=\"UserName\"\r\n\r\n";
  std::size_t p = r.body.find(key);
  if (p != std::string::npos) name = r.body.substr(p + key.size(), r.body.find("\r\n", p + key.size()) - p - key.size());
  const User* u = FindUser(name);
  std::string id = u ? std::to_string(u->id) : "0";
  Reply reply = Reply::Text(kEmptyPage);
  reply.Header("Set-Cookie", "member_id=" + id + "; path=/");
  reply.Header("Set-Cookie", "pass_hash=5f4dcc3b5aa765d61d8327deb882cf99; path=/");
  reply.Header("Set-Cookie", "session_id=" + std::to_string(std::time(nullptr)) + "; path=/");
  return reply;
}


// ---------------------------------------------------------------- forms

// The fields of a multipart/form-data body.
std::map<std::string, std::string> FormFields(const Request& r) {
  std::map<std::string, std::string> out;
  std::string type = r.Header("Content-Type");
  std::size_t b = type.find("boundary=");
  if (b == std::string::npos) return out;
  const std::string delim = "--" + type.substr(b + 9);
  std::size_t pos = r.body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    if (r.body.compare(pos, 2, "--") == 0) break;
    std::size_t next = r.body.find("\r\n" + delim, pos);
    if (next == std::string::npos) break;
    std::string part = r.body.substr(pos + 2, next - pos - 2);
    std::size_t blank = part.find("\r\n\r\n");
    std::size_t n = part.find("name=\"");
    if (blank != std::string::npos && n != std::string::npos && n < blank) {
      std::size_t q = part.find('"', n + 6);
      out[part.substr(n + 6, q - n - 6)] = part.substr(blank + 4);
    }
    pos = next + 2;
  }
  return out;
}

// What the forum makes of a message written in its markup.
std::string MarkupToPostHtml(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else escaped += c;
  }
  std::string html = VbTextToHTML(escaped, nullptr, true);
  ReplaceAll(html, "\r\n", "<br />");
  return html;
}

const User* SampleForum::CurrentUser(const Request& r) const {
  std::string cookies;
  for (const auto& c : r.Headers("Cookie")) cookies += c + ";";
  std::size_t p = cookies.find("member_id=");
  if (p == std::string::npos) return nullptr;
  int id = std::atoi(cookies.c_str() + p + 10);
  for (const auto& u : fUsers)
    if (u.id == id) return &u;
  return nullptr;
}

Thread* SampleForum::FindThreadRw(std::string_view id) {
  for (auto& t : fThreads)
    if (t.info.id == id) return &t;
  return nullptr;
}

std::string ErrorPage(std::string_view text) {
  return "<html><body><p>" + std::string(text) + "</p></body></html>";
}

// Replies (act=Post with t) and private messages (act=Msg).
Reply SampleForum::PostForm(const Request& r) {
  auto f = FormFields(r);
  const User* u = CurrentUser(r);
  if (f["act"] == "Msg") {
    FxPM m;
    m.id = 9000 + static_cast<int>(fPMs.size()) + 1;
    m.date = Stamp(static_cast<long>(std::time(nullptr)));
    m.subject = f["msg_title"];
    m.authorId = u ? u->id : 0;
    m.authorNick = u ? u->nick : S("Гость"_cp);
    const User* to = FindUser(f["entered_name"]);
    if (!to) return Reply::Text(ErrorPage(S("Нет такого пользователя."_cp)));
    m.toId = to->id;
    m.toNick = to->nick;
    m.folder = "out";
    m.text = MarkupToPostHtml(f["Post"]);
    fPMs.push_back(std::move(m));
    return Reply::Text(kEmptyPage);
  }
  Thread* t = FindThreadRw(f["t"]);
  if (!t) return Reply::Text(ErrorPage(S("Тема не найдена."_cp)));
  if (t->info.status == "closed") return Reply::Text(ErrorPage(S("Тема закрыта."_cp)));
  FxPost p;
  p.id = std::to_string(std::stol(t->posts.back().id) + 1);
  p.title = "Re: " + t->info.title;
  p.author = u ? u->nick : S("Гость"_cp);
  p.authorId = u ? std::to_string(u->id) : "0";
  p.timeStamp = Stamp(static_cast<long>(std::time(nullptr)));
  p.text = MarkupToPostHtml(f["Post"]);
  t->posts.push_back(std::move(p));
  t->info.timeStamp = t->posts.back().timeStamp;
  t->info.poster = t->posts.back().author;
  t->info.posterId = t->posts.back().authorId;
  t->info.replies = static_cast<int>(t->posts.size()) - 1;
  return Reply::Text(kEmptyPage);
}

Reply SampleForum::EditForm(const Request& r) {
  auto f = FormFields(r);
  for (auto& t : fThreads)
    for (auto& p : t.posts)
      if (p.id == f["p"]) {
        p.text = MarkupToPostHtml(f["Post"]);
        return Reply::Text(kEmptyPage);
      }
  return Reply::Text(ErrorPage(S("Сообщение не найдено."_cp)));
}

// A new topic; the forum answers with a page that moves on to it.
Reply SampleForum::NewTopicForm(const Request& r) {
  auto f = FormFields(r);
  bool forumKnown = false;
  for (const auto& fo : fForums) forumKnown |= fo.id == f["f"];
  if (!forumKnown) return Reply::Text(ErrorPage(S("Форум не найден."_cp)));
  if (f["TopicTitle"].empty()) return Reply::Text(ErrorPage(S("Нет заголовка темы."_cp)));
  const User* u = CurrentUser(r);
  int id = 0;
  for (const auto& t : fThreads) id = std::max(id, std::stoi(t.info.id));
  ++id;
  AddThread(f["f"], std::to_string(id), f["TopicTitle"], f["TopicDesc"], {MarkupToPostHtml(f["Post"])},
            0);
  Thread& t = fThreads.back();
  t.posts[0].author = u ? u->nick : S("Гость"_cp);
  t.posts[0].authorId = u ? std::to_string(u->id) : "0";
  t.posts[0].timeStamp = Stamp(static_cast<long>(std::time(nullptr)));
  t.info.creator = t.info.poster = t.posts[0].author;
  t.info.creatorId = t.info.posterId = t.posts[0].authorId;
  t.info.timeStamp = t.posts[0].timeStamp;
  return Reply::Text("<html><head><meta http-equiv=\"refresh\" content=\"0; url=" + fBase +
                     "/forum/index.php?act=ST&f=" + f["f"] + "&t=" + std::to_string(id) +
                     "\"></head><body></body></html>");
}

void SampleForum::Install(FakeServer& srv) {
  auto locked = [this](Reply (SampleForum::*fn)(const Request&)) {
    return [this, fn](const Request& r) {
      std::lock_guard<std::mutex> lock(fMutex);
      return (this->*fn)(r);
    };
  };
  srv.Route("GET", "/forum/export/s1.php", locked(&SampleForum::Script1));
  srv.Route("GET", "/forum/export/s2.php", locked(&SampleForum::Script2));
  srv.Route("GET", "/forum/export/s3.php", locked(&SampleForum::Script3));
  srv.Route("GET", "/forum/export/block.php", locked(&SampleForum::Block));
  srv.Route("GET", "/forum/export/meeting.php", locked(&SampleForum::Meeting));
  srv.Route("GET", "/forum/export/pm.php", locked(&SampleForum::PM));
  srv.Route("POST", "/forum/login.php", locked(&SampleForum::Login));
  srv.Route("GET", "/forum/logout.php", [](const Request&) {
    return Reply::Text(kEmptyPage).Header("Set-Cookie", "member_id=0; path=/");
  });
  // Posting forms: an empty page is the forum's way of saying "done".
  srv.Route("POST", "/forum/index.php", locked(&SampleForum::PostForm));
  srv.Route("POST", "/forum/edit.php", locked(&SampleForum::EditForm));
  srv.Route("POST", "/forum/newtopic.php", locked(&SampleForum::NewTopicForm));
  srv.Route("GET", "/forum/index.php", [](const Request&) {
    return Reply::Text("<html><head><title>" + S("Образец форума"_cp) + "</title></head><body><h1>" +
                       S("Образец форума"_cp) + "</h1><p>" +
                       S("Этот форум работает внутри sample-forum и нужен только для пробы клиента."_cp) +
                       "</p></body></html>");
  });
  const std::string picture = fPicture;
  srv.Route("GET", "/forum/img/sample.png", Reply::Text(picture, "image/png"));
  for (const auto& u : fUsers)
    if (!u.avatarFile.empty()) srv.Route("GET", "/forum/avatars/" + u.avatarFile, Reply::Text(Avatar(u.colour), "image/png"));
  srv.Route("GET", "/forum/attach/notes.txt",
            Reply::Text(S("Заметки к первой теме.\r\n"_cp), "text/plain; charset=windows-1251"));
}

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

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: sample-forum [--port P] [--port-file FILE] [--write-ini PATH] [--no-serve]\n"
               "  --port P          listen on port P of 127.0.0.1 (0: any free port)\n"
               "  --port-file FILE  write the port to FILE once listening\n"
               "  --write-ini PATH  write the forum addresses into PATH (JOXReader.ini)\n"
               "  --no-serve        exit after writing\n");
  std::exit(2);
}

template <class Server = FakeServer>
std::unique_ptr<Server> Listen(int port) {
  if constexpr (std::is_constructible_v<Server, int>) {
    return std::make_unique<Server>(port);
  } else {
    if (port != 0) {
      std::fprintf(stderr, "sample-forum: this build listens on a free port only; use --port 0 or --port-file\n");
      std::exit(1);
    }
    return std::make_unique<Server>();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool portGiven = false, serve = true;
  std::string portFile, iniPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--port") {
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
    } else if (a == "--no-serve") {
      serve = false;
    } else {
      Usage();
    }
  }

  if (!serve) {
    if (iniPath.empty()) Usage();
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
    auto srv = Listen(port);
    SampleForum forum(srv->BaseUrl());
    forum.Install(*srv);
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
