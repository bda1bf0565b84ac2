#pragma once
// Paths of the program's files and the primitives every binary file of the program is
// written and read with. All values are little-endian; strings are cp1251 bytes behind a
// signed 32-bit length.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

// Days since 1899-12-30 00:00 local time; the fraction is the time of day.
using TDateTime = double;

// The longest string a reader accepts; writers refuse longer ones.
constexpr int kMaxStoredString = 65535;

// ---- paths ----

// The program folder followed by a program-relative name ("data\\meeting\\m42.dat").
std::string ExpandPathBase(std::string_view sName);
// The current home folder followed by a home-relative name.
std::string ExpandHomeBase(std::string_view sName);
// The current home folder, ending in '/'. The program folder until a user is known.
std::string _gHomeDir();
// Replaces the home folder (a trailing separator is added when missing).
void SetHomeDir(std::string_view sDir);
// Back to no user: the home folder is the program folder again.
void ClearHomeDir();
// True while a member's own home folder is in force, not the program folder that serves
// while no member is known.
bool MemberHomeInForce();
// The main ini file beside the program.
std::string GetConfigFileName();

// A file name made from outside text (a message subject): characters that cannot stand in
// a file name, separators and control bytes become '_'; "", "." and ".." become "_".
std::string RemoveInvalidSymbols(std::string_view sFileName);

// Deletes the plain files directly inside sDir, then the folder when it is empty. Never raises.
void JOXRemoveFolder(std::string_view sDir);
// Creates the folder part of a file name with all missing parents. Never raises.
void ForcePath(std::string_view sFileName);

// ---- stream primitives ----
// Readers return false on short data and leave the caller to stop; they never raise.

// EWriteError when s is longer than a reader accepts: nothing is written then.
void WriteString(TStream& strm, std::string_view s);
// False (s unchanged) when the length is missing, negative or above 65,535, or the bytes are short.
bool ReadString(TStream& strm, std::string& s);
void WriteBoolean(TStream& strm, bool value);
bool ReadBoolean(TStream& strm, bool& value);  // any non-zero byte is true
void WriteByte(TStream& strm, uint8_t value);
bool ReadByte(TStream& strm, uint8_t& value);
void WriteInteger(TStream& strm, int32_t iValue);
bool ReadInteger(TStream& strm, int32_t& iValue);
void WriteDateTime(TStream& strm, TDateTime dValue);
bool ReadDateTime(TStream& strm, TDateTime& dValue);

// A reader that raises EStreamError where the plain readers return false. Does not own the stream.
class TStreamReader {
 public:
  explicit TStreamReader(TStream& stream) : fStream(stream) {}
  TStream& Stream() const { return fStream; }
  // EOF is a C macro, hence the spelling.
  bool Eof() const { return fStream.Position() >= fStream.Size(); }
  int32_t ReadInt();
  // A missing length gives the empty string without an error.
  std::string ReadString();

 private:
  TStream& fStream;
};

// ---- failed saves ----

// Tells the user of a save that failed, once per file until a save of it succeeds again (a
// later save is tried as usual: what failed stays marked as changed). The windows set the
// hook (status bar or message box); without one the text goes to stderr.
inline std::function<void(const std::string& text)> SaveErrorHook;
void ReportSaveFailure(const std::string& fileName, const std::string& reason);
void ReportSaveSuccess(const std::string& fileName);
// Forgets which failures were reported: the next failure of any file is told again.
void ForgetFailedSaves();
