#include "platform/IniFile.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/stat.h>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Rtl.h"
#include "platform/Stream.h"

namespace {

// Read-modify-write of one file must not interleave with another write from this process.
std::mutex& WriteLock() {
  static std::mutex m;
  return m;
}

bool IsBlank(unsigned char c) { return c <= 0x20; }

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// What one line of the file is, as far as lookups care.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // raw text after '=' (keys only)
};

Line Classify(std::string_view text) {
  Line l;
  std::string_view t = TrimView(text);
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    std::size_t close = t.find(']');
    l.kind = Line::kSection;
    l.name = TrimView(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return l;
  }
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return l;
  std::string_view key = TrimView(text.substr(0, eq));
  if (key.empty()) return l;
  l.kind = Line::kKey;
  l.name = key;
  l.value = text.substr(eq + 1);
  return l;
}

std::string Unquote(std::string_view raw) {
  std::string_view v = TrimView(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// A value that reading would change (surrounding blanks, one pair of quotes) is written
// inside double quotes, so that it reads back as it was given.
std::string Quote(std::string_view value) {
  if (value.empty()) return {};
  bool needs = IsBlank(static_cast<unsigned char>(value.front())) ||
               IsBlank(static_cast<unsigned char>(value.back())) ||
               (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front());
  std::string out;
  if (!needs) return out.assign(value);
  // Built by appending: GCC 12 warns falsely on "literal" + std::string in release builds.
  out.reserve(value.size() + 2);
  return out.append(1, '"').append(value).append(1, '"');
}

struct Document {
  std::vector<std::string> lines;

  // Index of the first header of `section`, or npos.
  std::size_t FindSection(std::string_view section) const {
    section = TrimView(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Line l = Classify(lines[i]);
      if (l.kind == Line::kSection && cp1251::sameText(l.name, section)) return i;
    }
    return std::string::npos;
  }

  // One past the last line of the section whose header is at `header`.
  std::size_t SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines.size() && Classify(lines[i]).kind != Line::kSection) ++i;
    return i;
  }

  std::size_t FindKey(std::size_t header, std::string_view key) const {
    key = TrimView(key);
    std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
      Line l = Classify(lines[i]);
      if (l.kind == Line::kKey && cp1251::sameText(l.name, key)) return i;
    }
    return std::string::npos;
  }

  // Value of the first matching key of the first matching section.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const {
    std::size_t h = FindSection(section);
    if (h == std::string::npos) return std::nullopt;
    std::size_t k = FindKey(h, key);
    if (k == std::string::npos) return std::nullopt;
    return Unquote(Classify(lines[k]).value);
  }
};

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0;
}

// A missing or unreadable file reads as empty.
Document Load(const std::string& path) {
  Document d;
  std::string bytes;
  if (TryReadFileBytes(path, bytes)) d.lines = rtl::SplitLines(bytes);
  return d;
}

// For a write: a missing file is empty, but a file that exists and cannot be read is an
// error (replacing it would lose what it holds).
Document LoadForWrite(const std::string& path) {
  Document d;
  std::string bytes;
  if (TryReadFileBytes(path, bytes)) {
    d.lines = rtl::SplitLines(bytes);
  } else if (PathExists(path)) {
    throw EFOpenError(CannotOpenFileText(path));
  }
  return d;
}

void Save(const std::string& path, const Document& d) { WriteFileBytes(path, rtl::JoinLinesCRLF(d.lines)); }

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Names are trimmed as reading trims them; what cannot be written as one line that reads
// back the same is refused.
void CheckWritable(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreak(value))
    throw EConvertError(std::string("Недопустимое значение ключа \""_cp) + std::string(key) +
                        std::string("\": переводы строк не допускаются"_cp));
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos)
    throw EConvertError(std::string("Недопустимое имя раздела \""_cp) + std::string(section) + "\"");
  if (HasLineBreak(key) || key.find('=') != std::string_view::npos || key.empty() || key.front() == '[' ||
      key.front() == ';')
    throw EConvertError(std::string("Недопустимое имя ключа \""_cp) + std::string(key) + "\"");
}

std::vector<std::string> SectionKeys(const Document& d, std::size_t header) {
  std::vector<std::string> keys;
  std::size_t end = d.SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    Line l = Classify(d.lines[i]);
    if (l.kind != Line::kKey) continue;
    bool seen = false;
    for (const auto& k : keys) seen = seen || cp1251::sameText(k, l.name);
    if (!seen) keys.emplace_back(l.name);
  }
  return keys;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fFileName(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = Load(fFileName).Value(section, key);
  return v ? *v : std::string(def);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  auto v = Load(fFileName).Value(section, key);
  return v ? rtl::StrToIntDef(*v, def) : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  auto v = Load(fFileName).Value(section, key);
  if (!v) return def;
  auto n = rtl::TryStrToInt64(*v);
  if (!n || *n > INT32_MAX || *n < INT32_MIN) return def;
  return *n != 0;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  auto v = Load(fFileName).Value(section, key);
  if (!v || v->empty()) return def;
  // Files written under a Russian locale carry a decimal comma.
  std::string s = *v;
  for (char& c : s)
    if (c == ',') c = '.';
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return def;
  return d;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimView(section);
  key = TrimView(key);
  CheckWritable(section, key, value);
  std::lock_guard<std::mutex> lock(WriteLock());
  Document d = LoadForWrite(fFileName);
  std::string quoted = Quote(value);
  std::size_t h = d.FindSection(section);
  if (h == std::string::npos) {
    if (!d.lines.empty() && !TrimView(d.lines.back()).empty()) d.lines.emplace_back();
    std::string header(1, '[');
    d.lines.push_back(header.append(section).append(1, ']'));
    d.lines.push_back(std::string(key) + "=" + quoted);
  } else if (std::size_t k = d.FindKey(h, key); k != std::string::npos) {
    // Keep the key as the file spells it; only the value changes.
    std::string_view line = d.lines[k];
    std::string newLine = std::string(TrimView(line.substr(0, line.find('=')))) + "=" + quoted;
    if (newLine == d.lines[k]) return;
    d.lines[k] = std::move(newLine);
  } else {
    // After the section's last key line (comments and blank lines that close it stay below).
    std::size_t pos = h + 1;
    std::size_t end = d.SectionEnd(h);
    for (std::size_t i = h + 1; i < end; ++i)
      if (Classify(d.lines[i]).kind == Line::kKey) pos = i + 1;
    d.lines.insert(d.lines.begin() + static_cast<std::ptrdiff_t>(pos), std::string(key) + "=" + quoted);
  }
  Save(fFileName, d);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, rtl::IntToStr(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  WriteString(section, key, ec == std::errc() ? std::string_view(buf, static_cast<std::size_t>(end - buf)) : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
  return Load(fFileName).FindSection(section) != std::string::npos;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return Load(fFileName).Value(section, key).has_value();
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  Document d = Load(fFileName);
  std::size_t h = d.FindSection(section);
  return h == std::string::npos ? std::vector<std::string>() : SectionKeys(d, h);
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> out;
  Document d = Load(fFileName);
  std::size_t h = d.FindSection(section);
  if (h == std::string::npos) return out;
  for (const auto& key : SectionKeys(d, h))
    out.push_back(key + "=" + Unquote(Classify(d.lines[d.FindKey(h, key)]).value));
  return out;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  Document d = Load(fFileName);
  for (const auto& line : d.lines) {
    Line l = Classify(line);
    if (l.kind != Line::kSection) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || cp1251::sameText(n, l.name);
    if (!seen) names.emplace_back(l.name);
  }
  return names;
}

void TIniFile::EraseSection(std::string_view section) {
  std::lock_guard<std::mutex> lock(WriteLock());
  Document d = LoadForWrite(fFileName);
  bool changed = false;
  // Every section of that name goes: a later duplicate would otherwise surface in its place.
  for (std::size_t h; (h = d.FindSection(section)) != std::string::npos;) {
    std::size_t end = d.SectionEnd(h);
    d.lines.erase(d.lines.begin() + static_cast<std::ptrdiff_t>(h), d.lines.begin() + static_cast<std::ptrdiff_t>(end));
    changed = true;
  }
  if (changed) Save(fFileName, d);
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  std::lock_guard<std::mutex> lock(WriteLock());
  Document d = LoadForWrite(fFileName);
  std::size_t h = d.FindSection(section);
  if (h == std::string::npos) return;
  std::size_t k = d.FindKey(h, key);
  if (k == std::string::npos) return;
  d.lines.erase(d.lines.begin() + static_cast<std::ptrdiff_t>(k));
  Save(fFileName, d);
}
