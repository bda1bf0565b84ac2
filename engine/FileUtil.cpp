/*
 * Builds the paths of the program's files and reads and writes the binary pieces those files are
 * made of. A path joins either the program folder or the current home folder to a name passed
 * through files::MapName. The home folder is a mutex-guarded optional that stands for the program
 * folder while it is unset. Integers and dates are written byte by byte, low byte first, and
 * strings as a 32-bit length followed by their bytes. The plain readers report short data with
 * false, while TStreamReader raises EStreamError instead. Failed saves are kept in a guarded set,
 * so each file's failure is told once until ReportSaveSuccess or ForgetFailedSaves clears it.
 */
#include "engine/FileUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Rtl.h"

namespace {

std::mutex gHomeLock;
std::optional<std::string> gHomeDir;  // unset: the program folder

// Backslashes become '/' and one trailing '/' is ensured, so "C:\\x" gives "C:/x/" and an empty
// string gives "/".
std::string WithTrailingSlash(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The whole array must arrive; a short read gives false, so a caller never uses a half-filled
// buffer.
template <std::size_t N>
bool ReadExact(TStream& strm, unsigned char (&buf)[N]) {
  return strm.Read(buf, N) == N;
}

}  // namespace

std::string ExpandPathBase(std::string_view sName) { return files::ProgramDir() + files::MapName(sName); }

std::string _gHomeDir() {
  std::lock_guard<std::mutex> lock(gHomeLock);
  // Read lazily so that tests can move the program folder before the first use.
  if (!gHomeDir) return files::ProgramDir();
  return *gHomeDir;
}

void SetHomeDir(std::string_view sDir) {
  std::lock_guard<std::mutex> lock(gHomeLock);
  gHomeDir = WithTrailingSlash(std::string(sDir));
}

void ClearHomeDir() {
  std::lock_guard<std::mutex> lock(gHomeLock);
  gHomeDir.reset();
}

bool MemberHomeInForce() {
  std::lock_guard<std::mutex> lock(gHomeLock);
  // Both sides are normalised before the comparison, so a home set to the program folder itself,
  // with or without a trailing separator, does not count as a member's home.
  return gHomeDir && *gHomeDir != WithTrailingSlash(files::ProgramDir());
}

std::string ExpandHomeBase(std::string_view sName) { return _gHomeDir() + files::MapName(sName); }

std::string GetConfigFileName() { return WithTrailingSlash(files::ProgramDir()) + "JOXReader.ini"; }

std::string RemoveInvalidSymbols(std::string_view sFileName) {
  // These three would name no file of their own or would name a folder, so each becomes "_".
  if (sFileName.empty() || sFileName == "." || sFileName == "..") return "_";
  std::string s(sFileName);
  for (char& c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    // Bytes 0x80 and above, such as cp1251 letters, are kept; the separators are replaced, so the
    // result stays a single name inside its folder.
    if (c == '*' || c == ':' || c == '?' || c == '/' || c == '\\' || b < 0x20 || b == 0x7F) c = '_';
  }
  return s;
}

void JOXRemoveFolder(std::string_view sDir) {
  try {
    std::string dir = files::MapName(sDir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return;
    // A link to a folder elsewhere is removed as a link: never empty what it points to.
    struct stat st;
    if (::lstat(NativePath(dir).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      ::unlink(NativePath(dir).c_str());
      return;
    }
    // Only plain files are deleted, so a folder that still holds a subfolder is not emptied.
    for (const auto& e : files::ListDir(dir))
      if (!e.isDir) files::DeleteFile(dir + "/" + e.name);
    files::RemoveDir(dir);
  } catch (...) {
  }
}

void ForcePath(std::string_view sFileName) {
  try {
    std::string path = files::MapName(sFileName);
    // A mapped name without '/' has no folder part, so there is nothing to create.
    auto p = path.rfind('/');
    if (p == std::string::npos) return;
    std::string dir = path.substr(0, p + 1);
    if (!files::DirectoryExists(dir)) files::ForceDirectories(dir);
  } catch (...) {
  }
}

// ---- stream primitives ----

void WriteInteger(TStream& strm, int32_t iValue) {
  // Converted to unsigned so the shifts are defined for negative values; -1 is written as four
  // 0xFF bytes.
  uint32_t v = static_cast<uint32_t>(iValue);
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  strm.Write(b, sizeof b);
}

bool ReadInteger(TStream& strm, int32_t& iValue) {
  unsigned char b[4];
  if (!ReadExact(strm, b)) return false;
  // Assembled low byte first, so the bytes 01 00 00 00 read as 1 whatever the host's byte order.
  uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  iValue = static_cast<int32_t>(v);
  return true;
}

void WriteString(TStream& strm, std::string_view s) {
  // A reader would refuse a longer string and every record after it, so it is not written.
  if (s.size() > static_cast<std::size_t>(kMaxStoredString))
    throw EWriteError(rtl::Format("String too long to store: %d bytes", static_cast<int>(std::min<std::size_t>(s.size(), std::numeric_limits<int>::max()))));
  // A 3-byte string takes 7 bytes: the length 3, then its bytes; an empty string is the length 0
  // alone.
  WriteInteger(strm, static_cast<int32_t>(s.size()));
  if (!s.empty()) strm.Write(s.data(), s.size());
}

bool ReadString(TStream& strm, std::string& s) {
  int32_t len;
  if (!ReadInteger(strm, len)) return false;
  // The length is checked before allocating, so a damaged length cannot ask for a huge buffer, and
  // s is assigned only once every byte has arrived.
  if (len < 0 || len > kMaxStoredString) return false;
  std::string buf(static_cast<std::size_t>(len), '\0');
  if (len > 0 && strm.Read(buf.data(), buf.size()) != buf.size()) return false;
  s = std::move(buf);
  return true;
}

void WriteBoolean(TStream& strm, bool value) { WriteByte(strm, value ? 1 : 0); }

bool ReadBoolean(TStream& strm, bool& value) {
  uint8_t b;
  if (!ReadByte(strm, b)) return false;
  value = b != 0;
  return true;
}

void WriteByte(TStream& strm, uint8_t value) { strm.Write(&value, 1); }

bool ReadByte(TStream& strm, uint8_t& value) { return strm.Read(&value, 1) == 1; }

void WriteDateTime(TStream& strm, TDateTime dValue) {
  uint64_t v;
  // The double's bit pattern is copied out with memcpy and written low byte first, like the
  // integers.
  std::memcpy(&v, &dValue, sizeof v);
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  strm.Write(b, sizeof b);
}

bool ReadDateTime(TStream& strm, TDateTime& dValue) {
  unsigned char b[8];
  if (!ReadExact(strm, b)) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
  std::memcpy(&dValue, &v, sizeof v);
  return true;
}

// ---- TStreamReader ----

int32_t TStreamReader::ReadInt() {
  int32_t v;
  if (!::ReadInteger(fStream, v)) throw EStreamError("Error reading Integer");
  return v;
}

std::string TStreamReader::ReadString() {
  std::string result;
  int32_t len;
  // Unlike ReadInt, a missing length gives "" without raising; a bad length or short content still
  // raises.
  if (!::ReadInteger(fStream, len)) return result;
  if (len < 0 || len > kMaxStoredString) throw EStreamError(rtl::Format("Error reading length of a string: %d", len));
  result.resize(static_cast<std::size_t>(len));
  if (len > 0 && fStream.Read(result.data(), result.size()) != result.size())
    throw EStreamError("Error reading content of a String.");
  return result;
}

// ---- failed saves ----

namespace {
std::mutex gSaveLock;
std::set<std::string> gFailedSaves;  // reported, not yet saved since
// At namespace scope: clang 14 (the fuzz build) crashes on this literal inside the expression.
constexpr std::string_view kSaveFailedText = "Не удалось сохранить файл "_cp;
}  // namespace

void ReportSaveFailure(const std::string& fileName, const std::string& reason) {
  {
    // Only the set is under the lock; the hook or stderr runs after it is released.
    std::lock_guard<std::mutex> lock(gSaveLock);
    // insert gives false for a file already reported, so a repeated failure stays silent until
    // ReportSaveSuccess erases the name.
    if (!gFailedSaves.insert(fileName).second) return;
  }
  std::string text(kSaveFailedText);
  text += fileName + ": " + reason;
  if (SaveErrorHook) {
    // Called through a copy, so a hook that replaces SaveErrorHook while it runs does not destroy
    // the function being executed.
    auto h = SaveErrorHook;
    h(text);
  } else {
    // The text is built in cp1251 and converted to UTF-8 for the console.
    std::fprintf(stderr, "JOXReader: %s\n", cp1251::toUtf8(text).c_str());
  }
}

void ReportSaveSuccess(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(gSaveLock);
  // Once the name is erased, the next failure of this file is reported again.
  gFailedSaves.erase(fileName);
}

void ForgetFailedSaves() {
  std::lock_guard<std::mutex> lock(gSaveLock);
  gFailedSaves.clear();
}
