/*
 * Provides byte streams over memory and files, plus file error texts in cp1251. TFileStream reads
 * an existing file, and TBufferedReader serves reads from a block buffer over any stream.
 * TAtomicFileStream writes to a temporary file beside the target and renames it over the target
 * only in Commit. Without a successful Commit the target is left as it was. The byte helpers at
 * the end wrap these for whole-file reads and writes.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

// Paths arrive in cp1251 and are converted to UTF-8 for the file system calls.
std::string NativePath(std::string_view path) { return cp1251::toUtf8(path); }

std::size_t TMemoryStream::Read(void* buf, std::size_t n) {
  // At or past the end nothing is read; near the end fewer than n bytes are returned.
  if (fPos >= Size()) return 0;
  std::size_t avail = static_cast<std::size_t>(Size() - fPos);
  if (n > avail) n = avail;
  std::memcpy(buf, fData.data() + fPos, n);
  fPos += static_cast<int64_t>(n);
  return n;
}

std::size_t TMemoryStream::Write(const void* buf, std::size_t n) {
  std::size_t end = static_cast<std::size_t>(fPos) + n;
  // Writing past the end grows the buffer, and resize zero-fills any gap. With fPos=10, size 4 and
  // n=2, the buffer becomes 12 bytes and bytes 4–9 are zero.
  if (end > fData.size()) fData.resize(end);
  std::memcpy(fData.data() + fPos, buf, n);
  fPos = static_cast<int64_t>(end);
  return n;
}

namespace {

// Why a file operation failed, in words a user reads.
std::string Reason(int err) {
  // Common errors get their own wording, and others use the system text converted from UTF-8. For
  // 0 the text is empty, so FileErrorText ends right after the quoted path.
  switch (err) {
    case 0:
      return {};
    case ENOENT:
      return std::string("файл или папка не найдены"_cp);
    case EACCES:
    case EPERM:
      return std::string("нет доступа"_cp);
    case ENOSPC:
      return std::string("на диске нет места"_cp);
    case EROFS:
      return std::string("диск доступен только для чтения"_cp);
    case EISDIR:
      return std::string("это папка"_cp);
    default:
      return cp1251::fromUtf8(std::strerror(err));
  }
}

std::string FileErrorText(std::string_view what, std::string_view path, int err) {
  std::string s = std::string(what) + " \"" + std::string(path) + "\"";
  const std::string why = Reason(err);
  if (!why.empty()) s += ": " + why;
  return s + ".";
}

}  // namespace

std::string CannotOpenFileText(std::string_view path, int err) {
  return FileErrorText("Не удаётся открыть файл"_cp, path, err);
}

std::string CannotCreateFileText(std::string_view path, int err) {
  return FileErrorText("Не удаётся создать файл"_cp, path, err);
}

TFileStream::TFileStream(std::string_view path) {
  std::string native = NativePath(path);
  fFile = std::fopen(native.c_str(), "rb");
  if (!fFile) throw EFOpenError(CannotOpenFileText(path, errno));
  if (std::fseek(fFile, 0, SEEK_END) == 0) fSize = std::ftell(fFile);
  std::fseek(fFile, 0, SEEK_SET);
}

TFileStream::~TFileStream() {
  if (fFile) std::fclose(fFile);
}

std::size_t TFileStream::Read(void* buf, std::size_t n) { return std::fread(buf, 1, n, fFile); }
// The file is opened "rb", so writes are refused by returning 0.
std::size_t TFileStream::Write(const void*, std::size_t) { return 0; }
int64_t TFileStream::Position() const { return std::ftell(fFile); }
void TFileStream::SetPosition(int64_t pos) { std::fseek(fFile, static_cast<long>(pos), SEEK_SET); }

std::size_t TBufferedReader::ReadSlow(char* buf, std::size_t n) {
  // The bytes still buffered go first. A remainder of at least a block is read straight into the
  // caller's buffer; otherwise the buffer is refilled.
  std::size_t done = fEnd - fPos;
  if (done) std::memcpy(buf, fBuf.data() + fPos, done);
  fPos = fEnd = 0;
  if (n - done >= fBlockSize) return done + fSrc.Read(buf + done, n - done);  // no use copying twice
  // A block, but never much more than the stream still holds: a small file gets a small buffer.
  const int64_t left = fSrc.Size() - fSrc.Position();
  std::size_t want = fBlockSize;
  // The refill is at least the rest of the request: with left=50 and 90 bytes still wanted, want
  // is 90, and the read returns at most 50. An unknown size (negative left) keeps a full block.
  if (left >= 0 && static_cast<uint64_t>(left) < want) want = std::max<std::size_t>(static_cast<std::size_t>(left), n - done);
  if (fBuf.size() < want) fBuf.resize(want);
  fEnd = fSrc.Read(fBuf.data(), want);
  const std::size_t take = std::min(fEnd, n - done);
  if (take) std::memcpy(buf + done, fBuf.data(), take);
  fPos = take;
  return done + take;
}

void TBufferedReader::SetPosition(int64_t pos) {
  // Dropping the buffer makes the next read start at the new position.
  fPos = fEnd = 0;
  fSrc.SetPosition(pos);
}

TAtomicFileStream::TAtomicFileStream(std::string_view path) : fTarget(NativePath(path)) {
  // The temporary file sits in the target's folder, so the rename stays on one file system and
  // replaces the target in one step. mkstemp fills in the XXXXXX.
  fTemp = fTarget + ".tmpXXXXXX";
  int fd = ::mkstemp(fTemp.data());
  if (fd < 0) throw EFCreateError(CannotCreateFileText(path, errno));
  ::fchmod(fd, 0644);
  fFile = ::fdopen(fd, "w+b");
  if (!fFile) {
    ::close(fd);
    ::unlink(fTemp.c_str());
    throw EFCreateError(CannotCreateFileText(path));
  }
}

TAtomicFileStream::~TAtomicFileStream() {
  if (fFile) std::fclose(fFile);
  // Without a Commit, the temporary file is removed and the target is untouched.
  if (!fCommitted) ::unlink(fTemp.c_str());
}

std::size_t TAtomicFileStream::Read(void* buf, std::size_t n) { return std::fread(buf, 1, n, fFile); }

std::size_t TAtomicFileStream::Write(const void* buf, std::size_t n) {
  std::size_t w = std::fwrite(buf, 1, n, fFile);
  // A short write is remembered so that Commit refuses to rename a partial file.
  if (w != n) fFailed = true;
  return w;
}

int64_t TAtomicFileStream::Position() const { return std::ftell(fFile); }
void TAtomicFileStream::SetPosition(int64_t pos) { std::fseek(fFile, static_cast<long>(pos), SEEK_SET); }

int64_t TAtomicFileStream::Size() const {
  // The size is found by seeking to the end and then back to the current position.
  long cur = std::ftell(fFile);
  std::fseek(fFile, 0, SEEK_END);
  long end = std::ftell(fFile);
  std::fseek(fFile, cur, SEEK_SET);
  return end;
}

void TAtomicFileStream::Commit() {
  if (fCommitted) return;
  // Flush and fsync must succeed before the rename, so the new content reaches the disk before it
  // replaces the target.
  bool ok = !fFailed && std::fflush(fFile) == 0 && ::fsync(::fileno(fFile)) == 0;
  // The file is closed even after a failed step. fFile is then cleared so the destructor does not
  // close it again.
  ok = (std::fclose(fFile) == 0) && ok;
  fFile = nullptr;
  if (!ok || ::rename(fTemp.c_str(), fTarget.c_str()) != 0) {
    ::unlink(fTemp.c_str());
    // fCommitted is set on both paths, so the destructor neither unlinks again nor runs twice, and
    // a second Commit does nothing.
    fCommitted = true;  // nothing left to clean up
    throw EWriteError(std::string("Ошибка записи файла: "_cp) + cp1251::fromUtf8(fTarget));
  }
  fCommitted = true;
}

bool TryReadFileBytes(std::string_view path, std::string& out) {
  std::FILE* f = std::fopen(NativePath(path).c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string ReadFileBytes(std::string_view path) {
  std::string out;
  if (!TryReadFileBytes(path, out)) throw EFOpenError(CannotOpenFileText(path));
  return out;
}

void WriteFileBytes(std::string_view path, std::string_view bytes) {
  TAtomicFileStream s(path);
  // A short write here surfaces as EWriteError from Commit, and the target keeps its old content.
  s.Write(bytes.data(), bytes.size());
  s.Commit();
}
