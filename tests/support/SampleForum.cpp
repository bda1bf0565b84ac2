/*
 * Runs a small in-memory forum behind a fake HTTP server. Install routes every request the server
 * does not otherwise handle to Answer, which holds one mutex and dispatches GET export scripts,
 * pages and pictures, and POST forms. On each start the forum is rebuilt by Seed and SeedPMs from
 * an epoch, then replayed from a tab-separated journal file whose records pass through Apply. Each
 * change made by a form becomes a record through Record, which applies it, appends it and rewrites
 * the whole file. Lookups are linear scans over members, threads, posts and private messages;
 * attachment bytes, message marks and the seeded-read set are the other shared state.
 */
#include "tests/support/SampleForum.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/JOXParse.h"
#include "engine/JOXSecure.h"
#include "platform/Cp1251.h"
#include "platform/Inet.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"
#include "tests/support/ForumFixtures.h"
#include "tests/support/ForumMarkup.h"
#include "tests/support/SamplePictures.h"

using namespace fixtures;

namespace testsupport {

namespace {

std::string S(std::string_view v) { return std::string(v); }
// Stamps travel as decimal Unix seconds in text, the form every reply builder and journal record
// here uses.
std::string Stamp(long t) { return std::to_string(t); }
long Now() { return static_cast<long>(std::time(nullptr)); }

// First line of the journal file; Load treats a file without exactly this line as foreign and
// starts anew.
constexpr char kJournalHeader[] = "sample-forum journal 1";
// Posting forms answer with this page when they succeed; it is also what logout and mark requests
// return.
const char kEmptyPage[] = "<html><head></head><body></body></html>";

// Decodes %XX escapes and turns '+' into a space, as in a form-encoded query; for example
// "a%20b+c" becomes "a b c". A '%' not followed by two hex digits is kept as typed, so a trailing
// "%4" stays literal.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // i + 2 < size guarantees both hex digits exist before they are read.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits just consumed; the loop's own ++i moves past the '%'.
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Splits the query string on '&' and each piece on its first '=', decoding both sides. A piece
// without '=' maps to an empty value, and a repeated name keeps its last value: "a=1&b&a=2" gives
// a = "2", b = "".
std::map<std::string, std::string> Query(const Request& r) {
  std::map<std::string, std::string> q;
  std::string_view rest = r.query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) q[PercentDecode(piece)] = "";
    else q[PercentDecode(piece.substr(0, eq))] = PercentDecode(piece.substr(eq + 1));
    // The last piece has no '&' after it, so the loop ends here instead of removing past the end.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

// The fields of a multipart/form-data body, file parts by their field name too.
std::map<std::string, std::string> FormFields(const Request& r) {
  std::map<std::string, std::string> out;
  // File parts are named with this prefix; stripping it lets callers read them by field name, and
  // a later part with the same key overwrites an earlier one.
  constexpr std::string_view kFile = "FILE:";
  for (auto& [name, value] : r.MultipartParts())
    out[name.compare(0, kFile.size(), kFile) == 0 ? name.substr(kFile.size()) : name] = std::move(value);
  return out;
}

// The file part "FILE_UPLOAD" of a posting form (null: none, or one without a file in it).
const Request::FormPart* UploadPart(const std::vector<Request::FormPart>& parts) {
  // Returns the first file part named FILE_UPLOAD that has either a file name or some bytes; an
  // empty file input of a form counts as no upload.
  for (const auto& p : parts)
    if (p.isFile && p.name == "FILE_UPLOAD" && !(p.fileName.empty() && p.value.empty())) return &p;
  return nullptr;
}

// An attachment's id: unique, safe in an address and a file name, and ending in the file's
// extension in lower case (the program shows ".jpg", ".gif" and ".bmp" ones as pictures).
std::string AttachmentId(const std::string& postId, int seq, std::string_view fileName) {
  // The extension is kept only if it is at most five characters and all alphanumeric, lowered:
  // "Photo.JPG" with post "101006" and seq 3 gives "post-101006-3.jpg", while "x.jp-g" or
  // "x.verylong" give "post-101006-3" with no extension.
  std::string ext;
  const std::size_t dot = fileName.rfind('.');
  // size - dot - 1 is the length after the last dot; "x." gives 0, which leaves ext empty and adds
  // no dot.
  if (dot != std::string_view::npos && fileName.size() - dot - 1 <= 5) {
    for (char c : fileName.substr(dot + 1)) {
      if (!std::isalnum(static_cast<unsigned char>(c))) {
        // One non-alphanumeric character drops the whole extension rather than keeping a prefix of
        // it.
        ext.clear();
        break;
      }
      ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // The sequence number is what keeps two uploads to the same post apart; callers pass
  // fAttachCount + 1.
  return "post-" + postId + "-" + std::to_string(seq) + (ext.empty() ? "" : "." + ext);
}

// The content type an attachment is served with, by its id's extension; anything that is
// not a picture or plain text is served as bytes, never as a page.
std::string AttachmentType(std::string_view id) {
  // Only the text after the last dot counts, so "notes.txt" is served as text and an id without a
  // dot falls to the byte type.
  const std::size_t dot = id.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : id.substr(dot + 1);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif" || ext == "png" || ext == "bmp") return "image/" + std::string(ext);
  if (ext == "txt") return "text/plain; charset=windows-1251";
  return "application/octet-stream";
}

// Accepts only a non-empty id of letters, digits, '.', '-' and '_' that does not begin with '.';
// Apply uses it to reject journal attach records whose id fails it.
bool SafeAttachmentId(std::string_view id) {
  if (id.empty() || id[0] == '.') return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Title and text are inserted as given; the title appears both in the window title and as the
// heading.
std::string ErrorPage(std::string_view title, std::string_view text) {
  return "<html><head><title>" + S(title) + "</title></head><body><h3>" + S(title) + "</h3><p>" + S(text) +
         "</p></body></html>";
}

// Journal fields: one record a line, fields separated by tabs.
std::string EscapeField(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Starts with one empty field, so an empty line yields one empty field and n tabs yield n + 1
// fields.
std::vector<std::string> SplitRecord(std::string_view line) {
  std::vector<std::string> rec(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      rec.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      rec.back() += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
    } else {
      rec.back() += c;
    }
  }
  return rec;
}

// Non-numeric text gives 0, which Apply's id checks and the member lookups rely on to find
// nothing.
long ToLong(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

std::string Trimmed(std::string_view s) { return rtl::Trim(s); }

}  // namespace

// ---------------------------------------------------------------- the seeded forum

SampleForum::SampleForum(std::string baseUrl, std::string statePath)
    : fBase(std::move(baseUrl)), fStatePath(std::move(statePath)) {
  // The current time is only a default; Load replaces it with the epoch stored in the journal so
  // seeded stamps stay the same across restarts.
  fEpoch = Now();
  // Load seeds the forum and replays the journal.
  Load();
}

void SampleForum::AddMember(Member m) { fMembers.push_back(std::move(m)); }

// Builds a thread whose posts get ids thread * 1000 + position (thread "101" gives 101001, 101002,
// ...), stamps 5400 seconds apart from start, and authors spread over the five seeded members.
SampleForum::Thread& SampleForum::AddThread(const std::string& forumId, const std::string& id,
                                            const std::string& title, const std::string& descr,
                                            const std::vector<std::string>& texts, int firstAuthor, long start) {
  Thread t;
  t.id = id;
  t.forumId = forumId;
  t.title = title;
  t.descr = descr;
  const int seeded = 5;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Post p;
    // atol of a non-numeric id is 0, so such a thread's posts would get ids 1, 2, ...; Apply's
    // topic branch replaces the first post's id anyway.
    p.id = std::to_string(std::atol(id.c_str()) * 1000 + static_cast<long>(i) + 1);
    p.title = i == 0 ? title : "Re: " + title;
    // Author ids cycle 1..5: with firstAuthor 0, positions 0..4 give (0, 3, 7, 9, 13) % 5 + 1 = 1,
    // 4, 3, 5, 4.
    p.authorId = 1 + static_cast<int>((static_cast<std::size_t>(firstAuthor) + i * 3 + i / 4) % seeded);
    p.stamp = start + static_cast<long>(i) * 5400;
    p.markup = texts[i];
    t.posts.push_back(std::move(p));
  }
  fThreads.push_back(std::move(t));
  // Callers use the returned reference at once to set status, poll or attachment fields before
  // adding the next thread.
  return fThreads.back();
}

void SampleForum::Seed() {
  // Forum ids are text; threads name their forum by these ids and NewTopicForm checks a posted f
  // against them.
  fForums = {{"1", S("Общий форум"_cp)}, {"2", S("Техника & программы"_cp)}, {"3", S("Архив"_cp)}};

  // Collects the seeded member fields in one place; every seeded member shares the same interests
  // text.
  auto member = [&](int id, std::string_view nick, std::string avatarId, std::string avatarFile, uint32_t colour,
                    std::string_view title, std::string_view group, std::string sex, std::string_view city,
                    std::string_view about, long reg, int posts) {
    Member m;
    m.id = id;
    m.nick = S(nick);
    m.avatarId = std::move(avatarId);
    m.avatarFile = std::move(avatarFile);
    m.colour = colour;
    m.title = S(title);
    m.group = S(group);
    m.sex = std::move(sex);
    m.location = S(city);
    m.interests = S("чтение форума, походы"_cp);
    m.about = S(about);
    m.regStamp = reg;
    m.basePosts = posts;
    AddMember(std::move(m));
  };
  member(1, "Администратор"_cp, "upload:av-1.png", "av-1.png", 0xE05050, "Администратор"_cp, "Администраторы"_cp,
         "male", "Москва"_cp, "Слежу за порядком.<nl>Пишите в личку."_cp, 1110585600, 1520);
  member(2, "Вася Пупкин"_cp, "upload:av-2.png", "av-2.png", 0x5080E0, "Завсегдатай"_cp, "Участники"_cp, "male",
         "Тверь"_cp, "Люблю длинные темы."_cp, 1167609600, 340);
  member(3, "Маша"_cp, "upload:av-3.png", "av-3.png", 0xE0A040, "Фотограф"_cp, "Участники"_cp, "female",
         "Санкт-Петербург"_cp, "Фотографирую."_cp, 1262304000, 212);
  // This member has no avatar file, so the avatar route never serves a picture for it.
  member(4, "Petrovich", "noavatar", "", 0, "Старожил"_cp, "Участники"_cp, "male", "Новосибирск"_cp,
         "Старожил."_cp, 1041379200, 2890);
  // This avatar id is a full address on this server, unlike the "upload:" ids of the others; its
  // file is served by the avatars route.
  member(5, "Гость & Ко"_cp, fBase + "/forum/avatars/ext-5.png", "ext-5.png", 0x50B070, "Новичок"_cp,
         "Участники"_cp, "", "Казань"_cp, "Ник с амперсандом."_cp, 1700000000, 3);

  const std::vector<std::string> sentences = {
      S("Добрый день всем участникам!"_cp),
      S("Сегодня обсуждаем, как лучше читать форум без браузера."_cp),
      S("Клиент хранит прочитанные темы на диске, так что их можно читать и без сети."_cp),
      S("Согласен с предыдущим оратором, но есть нюансы."_cp),
      S("А у меня всё работает, проверял вчера вечером :)"_cp),
      S("Подскажите, где включается показ аватаров?"_cp),
      S("В настройках, на вкладке «Вид»."_cp),
      S("Спасибо, нашёл. Ёлки-палки, как я раньше не видел! :D"_cp),
      S("Цены на железо опять выросли — ждём распродаж :("_cp),
      S("Кто поедет в субботу на встречу? Запишитесь в списке."_cp),
      S("Отличная погода была на выходных, выложу фотографии ;)"_cp),
      S("Тема интересная, подписываюсь."_cp),
  };
  // Seeded threads are dated from twenty days before the epoch, so their stamps are fixed once the
  // epoch is.
  const long start = fEpoch - 86400L * 20;

  std::vector<std::string> texts;
  texts.push_back(S("[b]Добро пожаловать на образец форума![/b]\r\n"
                    "Этот форум работает внутри программы sample-forum и нужен, чтобы попробовать клиент.\r\n"
                    "\r\n"
                    "[b]Как ответить в теме[/b]\r\n"
                    "[list=1]\r\n"
                    "[*]Войдите: Сервер — «Авторизация» (Ctrl+P). Подойдут любое имя и любой пароль; "
                    "новое имя станет новым участником.\r\n"
                    "[*]Получите ключ безопасности: Сервер — «Вычислить ключ безопасности...». "
                    "E-mail у всех участников образца один: [b]demo@example.org[/b].\r\n"
                    "[*]Напишите ответ внизу окна темы и нажмите «Отправить» (Ctrl+Enter). Если редактора "
                    "не видно: Тема — «Показать редактор ответов» (Ctrl+R).\r\n"
                    "[/list]\r\n"
                    "Свой пост можно исправить: выберите его и нажмите F4. Смайлики — кнопка на панели "
                    "редактора :)\r\n"
                    "\r\n"
                    "Ещё здесь есть опрос, запись на встречи, перенесённая тема и личные сообщения."_cp));
  const std::vector<std::string> who = {S("Администратор"_cp), S("Вася Пупкин"_cp), S("Маша"_cp), "Petrovich",
                                        S("Гость & Ко"_cp)};
  // Builds posts 2 to 50 of thread 101 from the sentence list by position: i % 12 picks the
  // sentence, i % 3 == 1 adds a second one, and i % 4 == 2 adds a bold note.
  for (int i = 1; i < 50; ++i) {
    std::string t = sentences[static_cast<std::size_t>(i) % sentences.size()];
    if (i % 3 == 1) t += "\r\n" + sentences[static_cast<std::size_t>(i * 5 + 2) % sentences.size()];
    if (i % 4 == 2) t += S("\r\n[b]Важно:[/b] [i]не забудьте обновить клиент.[/i]"_cp);
    // Every seventh post quotes the sentence of the one before, credited to who[(i - 1) % 5]; for
    // i = 7 that is sentence 6 credited to the second name. The verb takes the feminine form only
    // for the third name.
    if (i % 7 == 0) {
      const std::string& prev = sentences[static_cast<std::size_t>(i - 1) % sentences.size()];
      const std::string& author = who[static_cast<std::size_t>(i - 1) % who.size()];
      t = "[quote][b]" + author + "[/b] " + (author == S("Маша"_cp) ? S("написала: "_cp) : S("написал: "_cp)) +
          prev + "[/quote]\r\n" + t;
    }
    // Posts 3 and 24 show the sample picture that Answer serves, and post 10 links to the poll
    // thread 102.
    if (i == 3 || i == 24)
      t += S("\r\nВот фотография с прогулки:\r\n"_cp) + "[img]" + fBase + "/forum/img/sample.png[/img]";
    if (i == 10)
      t += S("\r\nСсылка: "_cp) + "[url=" + fBase + "/forum/index.php?showtopic=102]" + S("тема с опросом"_cp) +
           "[/url]";
    texts.push_back(std::move(t));
  }
  // posts[5] is the sixth post, id 101006; its attachment id is a key of fFiles, served under
  // /forum/attach/.
  AddThread("1", "101", S("Добро пожаловать на форум"_cp), S("знакомство и первые вопросы"_cp), texts, 0, start)
      .posts[5]
      .attachId = "notes.txt";
  fFiles["notes.txt"] = S("Заметки к первой теме.\r\n"_cp);

  Thread& poll = AddThread("1", "102", S("Каким клиентом вы читаете форум?"_cp), S("опрос"_cp),
                           {S("Проголосуйте, пожалуйста."_cp), S("Я за клиент, браузер надоел."_cp),
                            S("Пока в браузере."_cp), S("Клиент удобнее: всё сохраняется :cool:"_cp),
                            S("А можно несколько вариантов?"_cp), S("Нет, только один."_cp)},
                           1, start + 7200);
  // A thread counts as a poll wherever poll is non-empty; the question is kept apart so topics
  // created with a poll can have their own.
  poll.pollQuestion = poll.title;
  poll.poll = {{S("Только клиентом"_cp), 12}, {S("Только в браузере"_cp), 5}, {S("По-разному"_cp), 8}};

  // The "closed" status makes PostForm refuse replies to this thread.
  AddThread("1", "103", S("Встреча участников в субботу"_cp), S("запись закончена"_cp),
            {S("Собираемся в субботу в 12:00 у фонтана."_cp), S("Буду с другом, запишу обоих."_cp),
             S("Постараюсь прийти."_cp), S("Встреча прошла, спасибо всем! Тема закрыта."_cp)},
            2, start + 14400)
      .status = "closed";
  AddThread("1", "104", S("Поход в следующие выходные"_cp), S("запись открыта"_cp),
            {S("Идём в поход на два дня. Записывайтесь в список встречи (Тема — «Посмотреть запись на митинг»)."_cp),
             S("Записываюсь, возьму палатку :)"_cp), S("А где сбор?"_cp),
             S("[b]Сбор[/b] у вокзала в 8:00, [color=red]не опаздывайте[/color]."_cp)},
            3, start + 21600);

  AddThread("2", "201", S("Не показываются картинки"_cp), S("помогите разобраться"_cp),
            {S("После обновления не видно картинок в сообщениях :huh:"_cp),
             S("Проверьте, включена ли загрузка картинок в настройках."_cp), S("Включена, всё равно нет."_cp),
             S("Очистите кэш картинок и перезапустите клиент."_cp), S("Помогло, спасибо! :D"_cp)},
            3, start + 28800);
  Thread& moved = AddThread("2", "202", S("Старая тема про модемы"_cp), S("перенесена в архив"_cp),
                            {S("Тема перенесена в архив."_cp)}, 4, start + 36000);
  // A "link" thread refuses replies and its page leads to movedTo; thread 301 holds the same title
  // in the archive forum.
  moved.status = "link";
  moved.movedTo = "301";
  AddThread("2", "203", S("Горячие клавиши клиента"_cp), S("шпаргалка"_cp),
            {S("Соберём здесь горячие клавиши:\r\n[list]\r\n[*]Ctrl+P — авторизация\r\n[*]Ctrl+L — список форумов\r\n"
               "[*]Ctrl+U — новости форума\r\n[*]F4 — исправить свой пост\r\n[*]Ctrl+Enter — отправить ответ\r\n"
               "[/list]"_cp),
             S("Ещё Ctrl+H — история прочитанных тем, там же поиск по кэшу."_cp),
             S("[quote]поиск по кэшу[/quote]\r\nИщет по всем сохранённым темам, удобно :lol:"_cp)},
            1, start + 43200);
  AddThread("2", "204", S("Разметка сообщений: примеры"_cp), S("как оформить пост"_cp),
            {S("[b]Жирный[/b], [i]курсив[/i], [u]подчёркнутый[/u], [s]зачёркнутый[/s].\r\n"
               "[size=4]Крупный текст[/size] и [color=blue]синий текст[/color].\r\n"
               "[quote]Цитата из другого сообщения.[/quote]\r\n"
               "[code]for (int i = 0; i < 10; ++i) print(i);[/code]\r\n"
               "[spoiler]Скрытый текст: концовку не рассказываем![/spoiler]\r\n"
               "[list=1][*]первый пункт[*]второй пункт[/list]"_cp),
             S("А смайлики так: :) ;) :D :P :cool: :lol: :angry: :wow: :huh: :("_cp)},
            0, start + 50400);

  // The archive thread is dated three hundred days before the other seeded threads.
  AddThread("3", "301", S("Старая тема про модемы"_cp), S("модемы и dial-up"_cp),
            {S("У кого ещё остался модем на 56k?"_cp), S("Лежит на антресолях, рабочий."_cp),
             S("Помню этот звук соединения :wow:"_cp), S("Тема перенесена в архив, но читать можно."_cp)},
            4, start - 86400L * 300);
}

// Gives a member four private messages: three received from other members and one sent to the
// first of them. Other members are taken in the order 1, 3, 4, 2, 5 without the member itself, so
// member 1 hears from 3, 4 and 2.
void SampleForum::SeedPMs(const Member& m) {
  std::vector<int> others;
  for (int id : {1, 3, 4, 2, 5})
    if (id != m.id) others.push_back(id);
  // A member who registers after the epoch gets messages dated from the registration, so they
  // never predate the account.
  const long base = std::max(fEpoch, m.regStamp);
  auto pm = [&](int k, int from, int to, std::string_view subject, std::string text) {
    PM p;
    // Message ids are member * 100 + k, so member 2 owns 201..204.
    p.id = m.id * 100 + k;
    // Stamps run from four hours (k = 1) to one hour (k = 4) before the base.
    p.stamp = base - 3600L * (5 - k);
    p.subject = S(subject);
    p.fromId = from;
    p.toId = to;
    p.markup = std::move(text);
    fPMs.push_back(std::move(p));
  };
  pm(1, others[0], m.id, "Добро пожаловать"_cp,
     S("Здравствуйте, "_cp) + m.nick + S("!\r\nРады видеть вас на форуме. Правила — в первой теме :)"_cp));
  pm(2, others[1], m.id, "Фотографии с прогулки"_cp,
     S("Привет! Фотографии с прогулки — в теме [b]Добро пожаловать на форум[/b].\r\nПосмотри, если будет время."_cp));
  pm(3, others[2], m.id, "Встреча в субботу"_cp,
     S("Не забудь записаться в список встречи в теме «Поход в следующие выходные»."_cp));
  pm(4, m.id, others[0], "Вопрос про клиент"_cp, S("Подскажите, где включается показ аватаров?"_cp));
  // Message 3 and the member's own message 4 start out read for this member; IsRead consults this
  // set only when no explicit mark exists.
  fSeededRead.insert({m.id, m.id * 100 + 3});
  fSeededRead.insert({m.id, m.id * 100 + 4});
}

// ---------------------------------------------------------------- the journal

// Records: member id nick reg | post thread id author stamp markup | edit post markup |
// topic id forum author stamp title descr pollq answers markup | attach post id base64
// (an empty id removes the post's attachment) | pm id stamp from to subject keep markup |
// pmmark member message mark.
bool SampleForum::Apply(const std::vector<std::string>& r) {
  // Each branch checks the kind and the exact field count; a mismatch falls through to false, so
  // Load drops the line and Record neither journals nor saves it.
  if (r.empty()) return false;
  const std::string& kind = r[0];
  if (kind == "member" && r.size() == 4) {
    const int id = static_cast<int>(ToLong(r[1]));
    // Rejects ids of zero or below (non-numeric ids become 0), an id already in use, and a nick
    // that FindMember already matches.
    if (id <= 0 || MemberById(id) || FindMember(r[2])) return false;
    Member m;
    m.id = id;
    m.nick = r[2];
    m.avatarId = "noavatar";
    m.title = S("Новичок"_cp);
    m.group = S("Участники"_cp);
    m.regStamp = ToLong(r[3]);
    AddMember(m);
    // Journal members get the same seeded messages as the built-in ones; this must follow
    // AddMember because SeedPMs is passed the stored member.
    SeedPMs(fMembers.back());
    return true;
  }
  if (kind == "post" && r.size() == 6) {
    Thread* t = FindThread(r[1]);
    // The thread must exist and the post id must be new, so a replayed record cannot duplicate a
    // post.
    if (!t || FindPost(r[2])) return false;
    Post p;
    p.id = r[2];
    p.title = "Re: " + t->title;
    p.authorId = static_cast<int>(ToLong(r[3]));
    p.stamp = ToLong(r[4]);
    p.markup = r[5];
    t->posts.push_back(std::move(p));
    return true;
  }
  if (kind == "edit" && r.size() == 3) {
    Post* p = FindPost(r[1]);
    if (!p) return false;
    p->markup = r[2];
    return true;
  }
  if (kind == "topic" && r.size() == 10) {
    if (FindThread(r[1])) return false;
    // The id is taken before AddThread so the placeholder id AddThread gives the first post
    // (thread * 1000 + 1) is not counted as the highest post id.
    const std::string postId = NextPostId();
    // r holds: 1 topic id, 2 forum, 3 author, 4 stamp, 5 title, 6 description, 7 poll question, 8
    // answers, 9 markup.
    Thread& t = AddThread(r[2], r[1], r[5], r[6], {r[9]}, 0, ToLong(r[4]));
    t.posts[0].id = postId;
    t.posts[0].authorId = static_cast<int>(ToLong(r[3]));
    // An empty question means no poll; otherwise each non-blank line of the answers becomes an
    // option with zero votes.
    if (!r[7].empty()) {
      t.pollQuestion = r[7];
      for (const std::string& a : rtl::SplitLines(r[8]))
        if (!Trimmed(a).empty()) t.poll.emplace_back(a, 0);
    }
    return true;
  }
  if (kind == "attach" && r.size() == 4) {
    Post* p = FindPost(r[1]);
    // An empty id is allowed and means "remove the attachment"; a non-empty one must pass
    // SafeAttachmentId.
    if (!p || (!r[2].empty() && !SafeAttachmentId(r[2]))) return false;
    // The old file is dropped first, so replacing or removing an attachment never leaves its bytes
    // served under the old id.
    if (!p->attachId.empty()) fFiles.erase(p->attachId);
    p->attachId = r[2];
    if (!r[2].empty()) {
      fFiles[r[2]] = DecodeBase64(r[3]);
      // Counts only attachments that were added; AttachUpload builds the next id's sequence number
      // from this count.
      ++fAttachCount;
    }
    return true;
  }
  if (kind == "pm" && r.size() == 8) {
    PM p;
    p.id = static_cast<int>(ToLong(r[1]));
    p.stamp = ToLong(r[2]);
    p.fromId = static_cast<int>(ToLong(r[3]));
    p.toId = static_cast<int>(ToLong(r[4]));
    p.subject = r[5];
    // Only "1" keeps a copy in the sender's mailbox; any other value does not.
    p.keepSent = r[6] == "1";
    p.markup = r[7];
    fPMs.push_back(std::move(p));
    return true;
  }
  if (kind == "pmmark" && r.size() == 4) {
    // One mark per member and message, the latest winning: 1 reads it, 3 hides it from Mailbox,
    // and any other value makes IsRead report unread.
    fMarks[{static_cast<int>(ToLong(r[1])), static_cast<int>(ToLong(r[2]))}] = static_cast<int>(ToLong(r[3]));
    return true;
  }
  return false;
}

void SampleForum::Record(std::vector<std::string> rec) {
  // A record is journaled only if it applied, so the journal replays to the same state on the next
  // Load.
  if (!Apply(rec)) return;
  std::string line;
  for (std::size_t i = 0; i < rec.size(); ++i) {
    if (i) line += '\t';
    line += EscapeField(rec[i]);
  }
  fJournal.push_back(std::move(line));
  // The whole file is rewritten on every applied record.
  Save();
}

void SampleForum::Load() {
  std::string bytes;
  std::vector<std::string> lines;
  // Fields escape their line breaks: every break in the file ends a record.
  if (!fStatePath.empty() && TryReadFileBytes(fStatePath, bytes)) lines = rtl::SplitLines(bytes);
  // A readable file whose first line is not the header counts as unknown; a missing or empty file
  // gives no lines and is also unknown, but silently.
  const bool known = !lines.empty() && lines[0] == kJournalHeader;
  std::size_t first = 1;
  if (known && lines.size() > 1) {
    auto rec = SplitRecord(lines[1]);
    if (rec.size() == 2 && rec[0] == "epoch" && ToLong(rec[1]) > 0) {
      fEpoch = ToLong(rec[1]);
      first = 2;
    }
  }
  // Seeding waits until the epoch is known because all seeded thread and message stamps are
  // derived from it.
  Seed();
  // Seeds messages for the built-in members only; members from the journal get theirs when their
  // record is applied.
  for (const Member& m : std::vector<Member>(fMembers)) SeedPMs(m);
  if (!known) {
    if (!lines.empty()) std::fprintf(stderr, "sample-forum: %s is not a journal of this forum; starting anew\n",
                                     fStatePath.c_str());
    // Writes a fresh header and epoch over an unknown file, so later records go into a journal
    // this forum can read.
    Save();
    return;
  }
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    // A record that no longer applies (or a damaged line) is dropped with the next save.
    if (Apply(SplitRecord(lines[i]))) fJournal.push_back(lines[i]);
  }
}

// Without a state path the forum lives only in memory.
void SampleForum::Save() {
  if (fStatePath.empty()) return;
  // The header and epoch come first, matching what Load reads back.
  std::string bytes = std::string(kJournalHeader) + "\n" + "epoch\t" + Stamp(fEpoch) + "\n";
  for (const std::string& line : fJournal) bytes += line + "\n";
  try {
    // A failed write is reported and ignored; the in-memory forum and fJournal keep the change.
    WriteFileBytes(fStatePath, bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample-forum: cannot save %s: %s\n", fStatePath.c_str(), e.what());
  }
}

// ---------------------------------------------------------------- lookups

const SampleForum::Member* SampleForum::FindMember(std::string_view nick) const {
  // Nicks are compared with cp1251::sameText, which Login and Apply also go through to decide
  // whether a name is taken.
  for (const auto& m : fMembers)
    if (cp1251::sameText(m.nick, nick)) return &m;
  return nullptr;
}

const SampleForum::Member* SampleForum::MemberById(int id) const {
  for (const auto& m : fMembers)
    if (m.id == id) return &m;
  return nullptr;
}

std::string SampleForum::Nick(int id) const {
  const Member* m = MemberById(id);
  // Ids with no member, such as 0, are shown under the guest name.
  return m ? m->nick : S("Гость"_cp);
}

SampleForum::Thread* SampleForum::FindThread(std::string_view id) {
  for (auto& t : fThreads)
    if (t.id == id) return &t;
  return nullptr;
}

// Searches every thread; owner and index are optional outputs filled only on a match.
SampleForum::Post* SampleForum::FindPost(std::string_view id, Thread** owner, std::size_t* index) {
  for (auto& t : fThreads)
    for (std::size_t i = 0; i < t.posts.size(); ++i)
      if (t.posts[i].id == id) {
        if (owner) *owner = &t;
        if (index) *index = i;
        return &t.posts[i];
      }
  return nullptr;
}

// Post ids grow over the whole forum, so a busy thread never runs into another's ids.
std::string SampleForum::NextPostId() const {
  // Ids are compared as numbers; with the seeded threads the highest is 301004, so the first new
  // post gets 301005.
  long last = 0;
  for (const auto& t : fThreads)
    for (const auto& p : t.posts) last = std::max(last, ToLong(p.id));
  return std::to_string(last + 1);
}

// Depends only on id and nick, so the cookie Login sets stays valid across restarts as long as the
// member keeps both.
std::string SampleForum::PassHash(const Member& m) const { return md5("sample-forum&" + std::to_string(m.id) + "&" + m.nick); }

std::string SampleForum::PostingKey(const Member& m) const {
  // The posting key mixes the shared member e-mail, the password hash and the registration stamp;
  // the forms compare it with their auth_key field.
  return md5(std::string(kMemberEmail) + "&" + PassHash(m) + "&" + Stamp(m.regStamp));
}

// Reads member_id and pass_hash from all Cookie headers joined with ';'; a missing or non-numeric
// id becomes 0, which no member has, and a hash that does not match PassHash gives no member.
const SampleForum::Member* SampleForum::CurrentMember(const Request& r) const {
  std::string cookies;
  for (const auto& c : r.Headers("Cookie")) cookies += c + ";";
  auto value = [&](std::string_view name) {
    std::string v;
    inet::CookieValue(cookies, name, v);
    return v;
  };
  const Member* m = MemberById(std::atoi(value("member_id").c_str()));
  return m && value("pass_hash") == PassHash(*m) ? m : nullptr;
}

std::string SampleForum::Html(const Post& p) const {
  // Renders the stored markup with the smiley pictures served by Answer's emoticons route.
  return RenderForumMarkup(p.markup, fBase + "/forum/html/emoticons/");
}

int SampleForum::PostCount(const Member& m) const {
  // Adds the posts the member wrote here to the seeded base count; the bool comparison adds 0 or
  // 1.
  int n = m.basePosts;
  for (const auto& t : fThreads)
    for (const auto& p : t.posts) n += p.authorId == m.id;
  return n;
}

// Holds messages sent to the member plus those it sent with keepSent, except any it marked 3; the
// pointers point into fPMs.
std::vector<const SampleForum::PM*> SampleForum::Mailbox(int memberId) const {
  std::vector<const PM*> box;
  for (const auto& m : fPMs) {
    if (m.toId != memberId && !(m.fromId == memberId && m.keepSent)) continue;
    auto mark = fMarks.find({memberId, m.id});
    if (mark != fMarks.end() && mark->second == 3) continue;
    box.push_back(&m);
  }
  return box;
}

bool SampleForum::IsRead(int memberId, const PM& m) const {
  auto mark = fMarks.find({memberId, m.id});
  // An explicit mark decides: only 1 counts as read.
  if (mark != fMarks.end()) return mark->second == 1;
  // Without a mark, messages the member sent count as read, and received ones only if seeded as
  // read.
  return m.toId != memberId || fSeededRead.count({memberId, m.id}) > 0;
}

Reply SampleForum::Refused(std::string_view text) const {
  return Reply::Text(ErrorPage(S("Сообщение не принято"_cp), text));
}

// ---------------------------------------------------------------- export scripts

// Script1: post texts (?mpost=) and the news (? or ?bluetime=).
Reply SampleForum::Script1(const Fields& q) {
  // Converts a post for the reply builders with its rendered HTML.
  auto fx = [&](const Post& p) {
    return FxPost{p.id, p.title, Nick(p.authorId), std::to_string(p.authorId), Stamp(p.stamp), p.attachId, Html(p)};
  };
  if (q.count("mpost")) {
    Thread* t = nullptr;
    std::size_t index = 0;
    const Post* p = FindPost(q.at("mpost"), &t, &index);
    if (!p) return Reply::Text(NotFoundReply());
    // llimit=0 asks for the one post; otherwise the reply also carries every later post of the
    // same thread.
    if (q.count("llimit") && q.at("llimit") == "0") return Reply::Text(PostContentReply(fx(*p), t->id, t->forumId, t->descr));
    std::vector<FxPost> after;
    for (std::size_t i = index + 1; i < t->posts.size(); ++i) after.push_back(fx(t->posts[i]));
    return Reply::Text(PostContentReply(fx(*p), t->id, t->forumId, t->descr, &after));
  }
  // Without bluetime every thread is news; with it, only threads whose last post is newer than the
  // given stamp.
  long since = q.count("bluetime") ? ToLong(q.at("bluetime")) : 0;
  std::vector<FxNewsItem> items;
  for (const auto& t : fThreads) {
    const Post& last = t.posts.back();
    if (last.stamp <= since) continue;
    // A poll thread reports its own id as the poll id, the same rule Script2 uses.
    items.push_back({t.forumId, last.id, t.id, t.title, Nick(last.authorId), Stamp(last.stamp),
                     t.poll.empty() ? "" : t.id, t.status});
  }
  return Reply::Text(NewsReply(items, Stamp(Now())));
}

// Script2: forum list, thread lists, whole threads, polls.
Reply SampleForum::Script2(const Fields& q) {
  if (q.count("forumlist")) {
    std::vector<FxForum> list;
    for (const auto& [id, name] : fForums) list.push_back({id, name});
    return Reply::Text(ForumListReply(list));
  }
  if (q.count("forum")) {
    std::vector<FxThread> list;
    for (const auto& t : fThreads) {
      if (t.forumId != q.at("forum")) continue;
      FxThread x;
      x.id = t.id;
      x.title = t.title;
      x.timeStamp = Stamp(t.posts.back().stamp);
      x.pollId = t.poll.empty() ? "" : t.id;
      x.status = t.status;
      // Replies count every post after the first.
      x.replies = static_cast<int>(t.posts.size()) - 1;
      x.creator = Nick(t.posts.front().authorId);
      x.creatorId = std::to_string(t.posts.front().authorId);
      x.poster = Nick(t.posts.back().authorId);
      x.posterId = std::to_string(t.posts.back().authorId);
      x.description = t.descr;
      list.push_back(std::move(x));
    }
    return Reply::Text(ThreadListReply(list));
  }
  if (q.count("thread")) {
    const Thread* t = FindThread(q.at("thread"));
    // An unknown thread still gets a well-formed empty reply rather than a 404.
    if (!t) return Reply::Text(WholeThreadReply("", "", {}));
    std::vector<FxPost> posts;
    for (const auto& p : t->posts)
      posts.push_back({p.id, p.title, Nick(p.authorId), std::to_string(p.authorId), Stamp(p.stamp), p.attachId, {}});
    return Reply::Text(WholeThreadReply(t->forumId, t->poll.empty() ? "" : t->id, posts));
  }
  if (q.count("poll")) {
    const Thread* t = FindThread(q.at("poll"));
    if (!t || t->poll.empty()) return Reply::Text("no poll");
    return Reply::Text(PollReply(t->pollQuestion, t->poll));
  }
  return Reply::Status(404, "unknown query");
}

// Script3: profiles (?pa=finduser&user=<nick as the forum stores it>).
Reply SampleForum::Script3(const Fields& q) {
  // The nick is converted from the HTML text form with HTMLString2Visible before lookup, so a nick
  // with '&' is found when sent in that form.
  const Member* m = q.count("user") ? FindMember(HTMLString2Visible(q.at("user"))) : nullptr;
  if (!m) return Reply::Text("<html><body>" + S("Пользователь не найден"_cp) + "</body></html>");
  FxProfile p;
  p.props.emplace_back("User group", m->group);
  p.props.emplace_back("User title", m->title);
  p.props.emplace_back("Total posts", std::to_string(PostCount(*m)));
  // Optional fields are listed only when set; the interests and about labels are cp1251 text
  // rather than English keys.
  if (!m->sex.empty()) p.props.emplace_back("Sex", m->sex);
  if (!m->location.empty()) p.props.emplace_back("Location", m->location);
  if (!m->interests.empty()) p.props.emplace_back(S("Интересы"_cp), m->interests);
  if (!m->about.empty()) p.props.emplace_back(S("О себе"_cp), m->about);
  p.userId = std::to_string(m->id);
  p.avatarId = m->avatarId;
  p.regDate = Stamp(m->regStamp);
  return Reply::Text(ProfileReply(p));
}

// Blocks of post texts: the asked post and the ones after it.
Reply SampleForum::Block(const Fields& q) {
  Thread* t = nullptr;
  std::size_t index = 0;
  if (!q.count("mpost") || !FindPost(q.at("mpost"), &t, &index)) return Reply::Text(NotFoundReply());
  // backlimit gives how many posts to return from the asked one on; missing, non-numeric, zero or
  // negative values all become 1.
  std::size_t count = static_cast<std::size_t>(std::max(1, q.count("backlimit") ? std::atoi(q.at("backlimit").c_str()) : 1));
  std::vector<FxPost> block;
  // The end is clipped to the thread: asking for 5 from index 3 of a 6-post thread returns indices
  // 3, 4 and 5.
  for (std::size_t i = index; i < std::min(t->posts.size(), index + count); ++i) {
    const Post& p = t->posts[i];
    block.push_back({p.id, p.title, Nick(p.authorId), std::to_string(p.authorId), Stamp(p.stamp), p.attachId, Html(p)});
  }
  return Reply::Text(PostBlockReply(block, t->descr));
}

// Meeting lists: the ended meeting of thread 103 and the open one of thread 104.
Reply SampleForum::Meeting(const Fields& q) {
  const std::string id = q.count("thread") ? q.at("thread") : std::string();
  if (id == "103") {
    // The ended meeting is dated nineteen days before the epoch and closed three days later.
    const long t0 = fEpoch - 86400L * 19;
    return Reply::Text(MeetingReply("3", Stamp(t0),
                                    {{Stamp(t0 + 600), "3", S("Маша"_cp), 1, 4, S("Возьму фотоаппарат"_cp)},
                                     {Stamp(t0 + 4000), "2", S("Вася Пупкин"_cp), 2, 3, S("С другом"_cp)},
                                     {Stamp(t0 + 9000), "4", "Petrovich", 1, 2, ""}},
                                    Stamp(t0 + 86400L * 3)));
  }
  if (id == "104") {
    // The open meeting closes a week after the current time, so it stays open whenever it is asked
    // for.
    const long t0 = fEpoch - 86400L * 2;
    return Reply::Text(MeetingReply("4", Stamp(t0),
                                    {{Stamp(t0 + 900), "3", S("Маша"_cp), 1, 4, S("Возьму палатку"_cp)},
                                     {Stamp(t0 + 7200), "1", S("Администратор"_cp), 1, 3, ""}},
                                    Stamp(Now() + 86400L * 7)));
  }
  // Any other thread, or none, gets the meeting error reply.
  return Reply::Text(MeetingErrorReply());
}

Reply SampleForum::PMScript(const Request& r, const Fields& q) {
  // The folder list is answered before the login check.
  if (q.count("myfolders")) return Reply::Text(FoldersReply({{"in", S("Входящие"_cp)}, {"sent", S("Отправленные"_cp)}}));
  const Member* me = CurrentMember(r);
  if (!me) return Reply::Text(ErrorPage(S("Личные сообщения"_cp), S("Войдите на форум."_cp)));
  auto fx = [&](const PM& m) {
    // The folder is "in" when the member is the recipient, otherwise "sent".
    return FxPM{m.id, Stamp(m.stamp), m.subject, m.fromId, Nick(m.fromId), m.toId, Nick(m.toId),
                m.toId == me->id ? "in" : "sent", fixtures::PMText(m.markup)};
  };
  if (q.count("list")) {
    // list=1 keeps only unread messages the member received; any other value lists the whole
    // mailbox.
    const bool onlyNew = q.at("list") == "1";
    std::vector<FxPM> list;
    for (const PM* m : Mailbox(me->id))
      if (!onlyNew || (m->toId == me->id && !IsRead(me->id, *m))) list.push_back(fx(*m));
    return Reply::Text(PMListReply(list));
  }
  // The id is matched as text against the decimal message id, and only within the member's own
  // mailbox.
  if (q.count("read")) {
    for (const PM* m : Mailbox(me->id))
      if (std::to_string(m->id) == q.at("read")) return Reply::Text(PMMessageReply(fx(*m)));
    return Reply::Text("<html><body>no such message</body></html>");
  }
  if (q.count("mkread")) {
    const int id = std::atoi(q.at("mkread").c_str());
    const int mark = q.count("mark") ? std::atoi(q.at("mark").c_str()) : 0;
    bool mine = false;
    // Marks are recorded only for messages in the caller's mailbox and only for values 1 to 3;
    // anything else is ignored and still answered with the empty page.
    for (const PM* m : Mailbox(me->id)) mine |= m->id == id;
    if (mine && mark >= 1 && mark <= 3) Record({"pmmark", std::to_string(me->id), std::to_string(id), std::to_string(mark)});
    return Reply::Text(kEmptyPage);
  }
  return Reply::Status(404, "unknown query");
}

// ---------------------------------------------------------------- forms

// The login form: any name is let in; a name the forum does not know becomes a new member.
Reply SampleForum::Login(const Request& r) {
  // The password field is not read; any name is accepted if it passes the checks below.
  Fields f = FormFields(r);
  const std::string name = Trimmed(f["UserName"]);
  // Names must be 1 to 32 bytes after trimming and free of angle brackets, double quotes, CR, LF
  // and tab, which keeps them usable in pages and in journal records.
  if (name.empty() || name.size() > 32 || name.find_first_of("<>\"\r\n\t") != std::string::npos)
    return Reply::Text(ErrorPage(S("Авторизация"_cp), S("Недопустимое имя участника."_cp)));
  if (!FindMember(name)) {
    int id = 0;
    for (const auto& m : fMembers) id = std::max(id, m.id);
    // The new member gets the highest id plus one.
    Record({"member", std::to_string(id + 1), name, Stamp(Now())});
  }
  // Looked up again because Record applies nothing when the member record is rejected.
  const Member* m = FindMember(name);
  if (!m) return Reply::Text(ErrorPage(S("Авторизация"_cp), S("Не удалось зарегистрировать участника."_cp)));
  Reply reply = Reply::Text(kEmptyPage);
  reply.Header("Set-Cookie", "member_id=" + std::to_string(m->id) + "; path=/");
  // These are the two cookies CurrentMember checks; session_id below is not read by this code.
  reply.Header("Set-Cookie", "pass_hash=" + PassHash(*m) + "; path=/");
  reply.Header("Set-Cookie", "session_id=" + md5(Stamp(Now()) + name) + "; path=/");
  return reply;
}

Reply SampleForum::SendPM(const Member& from, const Fields& f) {
  // The recipient is looked up by trimmed name; a missing field finds no member.
  const Member* to = FindMember(Trimmed(f.count("entered_name") ? f.at("entered_name") : std::string()));
  if (!to) return Refused(S("Нет участника с таким именем."_cp));
  const std::string subject = f.count("msg_title") ? Trimmed(f.at("msg_title")) : std::string();
  if (subject.empty()) return Refused(S("Не задана тема сообщения."_cp));
  // Message ids start at 100000 and grow past the highest id in use.
  int id = 100000;
  for (const auto& m : fPMs) id = std::max(id, m.id + 1);
  const bool keep = f.count("add_sent") && f.at("add_sent") == "yes";
  // An empty body is accepted; only the recipient and subject are required.
  Record({"pm", std::to_string(id), Stamp(Now()), std::to_string(from.id), std::to_string(to->id), subject,
          keep ? "1" : "0", f.count("Post") ? f.at("Post") : std::string()});
  return Reply::Text(kEmptyPage);
}

// Replies (act=Post with t) and private messages (act=Msg).
Reply SampleForum::PostForm(const Request& r) {
  Fields f = FormFields(r);
  const Member* u = CurrentMember(r);
  if (!u) return Refused(S("Чтобы писать на форум, войдите: Сервер — «Авторизация»."_cp));
  // Private messages need only the login, not the posting key.
  if (f["act"] == "Msg") return SendPM(*u, f);
  if (f["auth_key"] != PostingKey(*u))
    return Refused(S("Неверный ключ безопасности. Вычислите его: Сервер — «Вычислить ключ безопасности...», "
                     "e-mail участников образца форума: demo@example.org."_cp));
  Thread* t = FindThread(f["t"]);
  if (!t) return Refused(S("Тема не найдена."_cp));
  if (t->status == "closed") return Refused(S("Тема закрыта."_cp));
  if (t->status == "link") return Refused(S("Тема перенесена; отвечайте в новом месте."_cp));
  // A reply of only whitespace is refused, though the stored text is the untrimmed field.
  if (Trimmed(f["Post"]).empty()) return Refused(S("Пустое сообщение."_cp));
  Reply refusal;
  // The size check comes before the post is recorded, so an oversized file refuses the whole
  // reply.
  if (!CheckUpload(r, f, refusal)) return refusal;
  const std::string postId = NextPostId();
  Record({"post", t->id, postId, std::to_string(u->id), Stamp(Now()), f["Post"]});
  // Runs after the post record because an attach record needs the post to exist.
  AttachUpload(r, postId);
  return Reply::Text(kEmptyPage);
}

bool SampleForum::CheckUpload(const Request& r, const Fields& f, Reply& refusal) const {
  const auto parts = r.FormParts();
  const Request::FormPart* file = UploadPart(parts);
  auto limit = f.find("MAX_FILE_SIZE");
  // The limit comes from the form's MAX_FILE_SIZE field and defaults to 102400 bytes.
  const long max = limit == f.end() ? 102400 : ToLong(limit->second);
  // No upload, or one within the limit, passes; only then is refusal left untouched.
  if (!file || static_cast<long>(file->value.size()) <= max) return true;
  refusal = Refused(S("Файл вложения больше допустимого размера ("_cp) + std::to_string(max) + S(" байт)."_cp));
  return false;
}

void SampleForum::AttachUpload(const Request& r, const std::string& postId) {
  const auto parts = r.FormParts();
  if (const Request::FormPart* file = UploadPart(parts))
    Record({"attach", postId, AttachmentId(postId, fAttachCount + 1, file->fileName), EncodeBase64(file->value)});
}

Reply SampleForum::EditForm(const Request& r) {
  Fields f = FormFields(r);
  const Member* u = CurrentMember(r);
  if (!u) return Refused(S("Чтобы исправить сообщение, войдите на форум."_cp));
  if (f["auth_key"] != PostingKey(*u)) return Refused(S("Неверный ключ безопасности."_cp));
  Post* p = FindPost(f["p"]);
  if (!p) return Refused(S("Сообщение не найдено."_cp));
  // Only the author of a post may edit it.
  if (p->authorId != u->id) return Refused(S("Вы не можете редактировать чужие сообщения!"_cp));
  if (Trimmed(f["Post"]).empty()) return Refused(S("Пустое сообщение."_cp));
  Reply refusal;
  if (!CheckUpload(r, f, refusal)) return refusal;
  const std::string postId = p->id;
  // The text is recorded before the attachment change so the post keeps its new text even if no
  // attachment record applies.
  Record({"edit", postId, f["Post"]});
  // "keep" (or nothing) leaves the attachment as it is.
  if (f["editupload"] == "delete") Record({"attach", postId, "", ""});
  else if (f["editupload"] == "new") AttachUpload(r, postId);
  return Reply::Text(kEmptyPage);
}

// A new topic; the forum answers with a page that moves on to it.
Reply SampleForum::NewTopicForm(const Request& r) {
  Fields f = FormFields(r);
  const Member* u = CurrentMember(r);
  if (!u) return Refused(S("Чтобы создать тему, войдите на форум."_cp));
  if (f["auth_key"] != PostingKey(*u)) return Refused(S("Неверный ключ безопасности."_cp));
  bool forumKnown = false;
  // The posted forum id must be one of the seeded forums.
  for (const auto& fo : fForums) forumKnown |= fo.first == f["f"];
  if (!forumKnown) return Refused(S("Форум не найден."_cp));
  if (Trimmed(f["TopicTitle"]).empty()) return Refused(S("Нет заголовка темы."_cp));
  if (Trimmed(f["Post"]).empty()) return Refused(S("Пустое сообщение."_cp));
  Reply refusal;
  if (!CheckUpload(r, f, refusal)) return refusal;
  int id = 0;
  // New thread ids go past the highest numeric one; with the seeded threads the first new topic is
  // 302.
  for (const auto& t : fThreads) id = std::max(id, std::atoi(t.id.c_str()));
  ++id;
  // A poll is made only when CODE is 11 and a question was given.
  const bool poll = f["CODE"] == "11" && !Trimmed(f["pollq"]).empty();
  Record({"topic", std::to_string(id), f["f"], std::to_string(u->id), Stamp(Now()), Trimmed(f["TopicTitle"]),
          Trimmed(f["TopicDesc"]), poll ? Trimmed(f["pollq"]) : "", poll ? f["PollAnswers"] : "", f["Post"]});
  // The upload goes to the new thread's first post, found again because the topic record may not
  // have applied.
  if (Thread* t = FindThread(std::to_string(id)); t && !t->posts.empty()) AttachUpload(r, t->posts[0].id);
  return Reply::Text("<html><head><meta http-equiv=\"refresh\" content=\"0; url=" + fBase +
                     "/forum/index.php?act=ST&f=" + f["f"] + "&t=" + std::to_string(id) +
                     "\"></head><body></body></html>");
}

// The forum's web pages, for a browser: a moved thread's page leads to where it went.
Reply SampleForum::Page(const Fields& q) {
  const std::string title = S("Образец форума"_cp);
  std::string body = "<h1>" + title + "</h1><p>" +
                     S("Этот форум работает внутри sample-forum и нужен только для пробы клиента."_cp) + "</p>";
  if (q.count("showtopic")) {
    if (Thread* t = FindThread(q.at("showtopic"))) {
      // A moved thread shows only a link to its new place.
      if (!t->movedTo.empty()) {
        return Reply::Text("<html><head><title>" + title + "</title></head><body><p>" +
                           S("Тема перенесена: "_cp) + "<a href='" + fBase + "/forum/index.php?showtopic=" +
                           t->movedTo + "'>" + HtmlEscape(t->title) + "</a></p></body></html>");
      }
      body = "<h2>" + HtmlEscape(t->title) + "</h2>";
      for (const auto& p : t->posts) {
        // Nicks and titles are escaped, while the post body is already rendered HTML.
        body += "<hr><p><b>" + HtmlEscape(Nick(p.authorId)) + "</b></p><div>" + Html(p) + "</div>";
        if (!p.attachId.empty())
          body += "<p><a href='" + fBase + "/forum/attach/" + p.attachId + "'>" + S("Вложение"_cp) + "</a></p>";
      }
    }
  }
  return Reply::Text("<html><head><title>" + title + "</title></head><body>" + body + "</body></html>");
}

// ---------------------------------------------------------------- routing

Reply SampleForum::Answer(const Request& r) {
  // One lock covers every request, so form handlers, journal writes and reads never run at the
  // same time.
  std::lock_guard<std::mutex> lock(fMutex);
  const Fields q = Query(r);
  const std::string& path = r.path;
  auto starts = [&](std::string_view p) { return path.compare(0, p.size(), p) == 0; };
  if (r.method == "GET") {
    if (path == "/forum/export/s1.php") return Script1(q);
    if (path == "/forum/export/s2.php") return Script2(q);
    if (path == "/forum/export/s3.php") return Script3(q);
    if (path == "/forum/export/block.php") return Block(q);
    if (path == "/forum/export/meeting.php") return Meeting(q);
    if (path == "/forum/export/pm.php") return PMScript(r, q);
    // member_id=0 matches no member, since Apply rejects ids of zero and the seeded ids are 1 to
    // 5, so later requests are treated as logged out.
    if (path == "/forum/logout.php") return Reply::Text(kEmptyPage).Header("Set-Cookie", "member_id=0; path=/");
    if (path == "/forum/index.php") return Page(q);
    if (path == "/forum/img/sample.png") return Reply::Text(SamplePhoto(), "image/png");
    if (starts("/forum/attach/")) {
      // 14 is the length of "/forum/attach/"; the rest of the path must equal an attachment id
      // exactly.
      auto file = fFiles.find(path.substr(14));
      if (file != fFiles.end()) {
        return Reply::Text(file->second, AttachmentType(file->first));
      }
    }
    if (starts("/forum/avatars/")) {
      // 15 is the length of "/forum/avatars/"; members without an avatar file are skipped.
      const std::string file = path.substr(15);
      for (const auto& m : fMembers)
        if (!m.avatarFile.empty() && m.avatarFile == file) return Reply::Text(AvatarPicture(m.colour), "image/png");
    }
    if (starts("/forum/html/emoticons/")) {
      // 22 is the length of "/forum/html/emoticons/"; an empty picture means the name is unknown
      // and the request falls through to 404.
      const std::string gif = SmileyPicture(path.substr(22));
      if (!gif.empty()) return Reply::Text(gif, "image/gif");
    }
  } else if (r.method == "POST") {
    if (path == "/forum/login.php") return Login(r);
    // Posting forms: an empty page is the forum's way of saying "done".
    if (path == "/forum/index.php") return PostForm(r);
    if (path == "/forum/edit.php") return EditForm(r);
    if (path == "/forum/newtopic.php") return NewTopicForm(r);
  }
  return Reply::Status(404, "not found");
}

void SampleForum::Install(FakeServer& srv) {
  // The handler captures this, so the forum must outlive the server's use of it.
  srv.SetFallback([this](const Request& r) { return Answer(r); });
}

}  // namespace testsupport
