#pragma once
// Byte streams for the program's binary files. Paths are cp1251 text with '/' separators;
// they are converted to the file system's UTF-8 only when the file is opened.
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <string_view>

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes actually read or written; short counts are normal at the end or on failure.
  virtual std::size_t Read(void* buf, std::size_t n) = 0;
  virtual std::size_t Write(const void* buf, std::size_t n) = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t pos) = 0;
  virtual int64_t Size() const = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : fData(std::move(bytes)) {}
  std::size_t Read(void* buf, std::size_t n) override;
  std::size_t Write(const void* buf, std::size_t n) override;
  int64_t Position() const override { return fPos; }
  void SetPosition(int64_t pos) override { fPos = pos < 0 ? 0 : pos; }
  int64_t Size() const override { return static_cast<int64_t>(fData.size()); }
  const std::string& Data() const { return fData; }
  std::string& Data() { return fData; }
  void Clear() { fData.clear(); fPos = 0; }

 private:
  std::string fData;
  int64_t fPos = 0;
};

// A file opened for reading; EFOpenError when it cannot be opened.
class TFileStream : public TStream {
 public:
  explicit TFileStream(std::string_view path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  std::size_t Read(void* buf, std::size_t n) override;
  std::size_t Write(const void* buf, std::size_t n) override;
  int64_t Position() const override;
  void SetPosition(int64_t pos) override;
  int64_t Size() const override { return fSize; }

 private:
  std::FILE* fFile = nullptr;
  int64_t fSize = 0;
};

// Reads another stream in large blocks, so that many small reads (the fields of a record)
// each cost a copy from memory rather than a call into the C library. Read only; does not
// own the stream, and leaves its position after the last block read.
class TBufferedReader : public TStream {
 public:
  explicit TBufferedReader(TStream& src, std::size_t blockSize = std::size_t(1) << 20)
      : fSrc(src), fBlockSize(blockSize ? blockSize : 1) {}
  std::size_t Read(void* buf, std::size_t n) override {
    if (n <= static_cast<std::size_t>(fEnd - fPos)) {
      if (n) std::memcpy(buf, fBuf.data() + fPos, n);
      fPos += n;
      return n;
    }
    return ReadSlow(static_cast<char*>(buf), n);
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }
  int64_t Position() const override { return fSrc.Position() - static_cast<int64_t>(fEnd - fPos); }
  void SetPosition(int64_t pos) override;
  int64_t Size() const override { return fSrc.Size(); }

 private:
  std::size_t ReadSlow(char* buf, std::size_t n);

  TStream& fSrc;
  std::size_t fBlockSize;
  std::string fBuf;
  std::size_t fPos = 0;
  std::size_t fEnd = 0;
};

// A file written in full or not at all: bytes go to a temporary file beside the target,
// Commit() flushes it and renames it over the target (EWriteError on failure). Without
// Commit() the temporary file is removed and the old file stays as it was.
class TAtomicFileStream : public TStream {
 public:
  explicit TAtomicFileStream(std::string_view path);  // EFCreateError when it cannot be created
  ~TAtomicFileStream() override;
  TAtomicFileStream(const TAtomicFileStream&) = delete;
  TAtomicFileStream& operator=(const TAtomicFileStream&) = delete;
  std::size_t Read(void* buf, std::size_t n) override;
  std::size_t Write(const void* buf, std::size_t n) override;
  int64_t Position() const override;
  void SetPosition(int64_t pos) override;
  int64_t Size() const override;
  void Commit();

 private:
  std::string fTarget;   // native path
  std::string fTemp;     // native path
  std::FILE* fFile = nullptr;
  bool fFailed = false;
  bool fCommitted = false;
};

// The user's texts of failed file operations (cp1251; path in cp1251), with the system's
// reason when err is not 0.
std::string CannotOpenFileText(std::string_view path, int err = 0);
std::string CannotCreateFileText(std::string_view path, int err = 0);

// Whole-file helpers. ReadFileBytes: EFOpenError when the file cannot be read.
std::string ReadFileBytes(std::string_view path);
bool TryReadFileBytes(std::string_view path, std::string& out);
// Atomic replace of the file's bytes; EWriteError / EFCreateError on failure.
void WriteFileBytes(std::string_view path, std::string_view bytes);
// The file system's name of a cp1251 path.
std::string NativePath(std::string_view path);
