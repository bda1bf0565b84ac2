#pragma once
// The program folder and the file system. Paths are cp1251 text with '/' separators;
// Windows-style names of the program ("Data\f12.dat") map to them through MapName.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The program folder, ending in '/': $JOXREADER_HOME, else $XDG_DATA_HOME/JOXReader, else
// ~/.local/share/JOXReader. Fixed at first use; created when missing.
std::string ProgramDir();
// Tests point the program folder at a temporary folder.
void SetProgramDirForTesting(std::string_view dir);
// The folder the environment names now, ending in '/', without creating it (what ProgramDir
// fixes at first use). Exception when the name has no cp1251 spelling.
std::string ResolveProgramDir();

// Backslashes become '/', and the program's own folders take the spelling they are created
// with: data, data/smiles, data/pm, data/meeting, imgCache, profile, profile/avatar. These
// positions count from the start of a relative name, or from the end of the program folder
// when the name begins with it.
std::string MapName(std::string_view name);

// Server-provided ids that become parts of file names: decimal digits only, 1 to 20 of them.
bool IsSafeId(std::string_view id);
// A single file-name component from outside text: not empty, not "." or "..", no '/' '\\' or NUL.
bool IsSafeNameComponent(std::string_view name);
// True when `path` (after resolving "." and ".." textually) lies inside `dir`; `dir` itself
// does not lie inside itself.
bool IsInside(std::string_view path, std::string_view dir);

bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
bool ForceDirectories(std::string_view dir);  // creates every missing folder; true when it exists afterwards
bool DeleteFile(std::string_view path);
bool RemoveDir(std::string_view dir);         // an empty folder only
bool RenameFile(std::string_view from, std::string_view to);  // false when `to` exists
int64_t FileSize(std::string_view path);      // -1 when missing
// Last modification as a date-time (days since 1899-12-30, local time); 0 when missing.
double FileAge(std::string_view path);

struct DirEntry {
  std::string name;  // cp1251
  bool isDir = false;
  double modified = 0;  // date-time, local
  int64_t size = 0;
};
// Entries of a folder, without "." and "..", sorted by name ignoring case; names that have no
// cp1251 spelling are left out. Empty when the folder cannot be read.
std::vector<DirEntry> ListDir(std::string_view dir);

// Holds a program folder for this process: a lock on the file kLockFileName inside it, which
// the kernel drops when the process ends in any way (a pid file would outlive a killed run).
// The lock file is made once and never removed: removing it would let a later start lock a
// new file while the old one is still held.
// Every holder also keeps kPidLockFileName, so that a start that cannot take that lock (the
// name taken by a folder, a lock file this user cannot open, a file system without locks here
// but with them on another machine) still sees it: made exclusively, naming the host, boot and
// process that hold it, removed at Unlock, and taken over when its holder is gone: a process of
// this host that no longer runs, or a holder of the kernel lock on another host once this start
// has that lock.
// One of another host may belong to a live program and is left alone. A holder of the kernel
// lock also yields to a live holder of the pid lock file alone, and holds by the kernel lock
// alone where no pid lock file can be made.
class TFolderLock {
 public:
  enum TResult {
    flLocked,       // this process holds the folder now
    flInUse,        // another process holds it
    flUnavailable,  // neither lock can be had here (a folder where nothing can be made)
  };
  static constexpr const char* kLockFileName = "JOXReader.lock";
  static constexpr const char* kPidLockFileName = "JOXReader.lock.pid";

  // What holds the folder, when Lock answered flInUse.
  struct THolder {
    // A pid lock file that names no program running on this machine (one of another host, one
    // this user cannot read, one still being written), or what stands at a lock file's name and
    // is no record (a dangling link); else a program of this machine.
    bool byPidFile = false;
    std::string file;  // that file's name in the folder (cp1251)
    std::string host;  // the machine the file names (cp1251); empty when it names none
    double since = 0;  // when it was taken, as the file says, else the file's time: date-time, local
  };

  TFolderLock() = default;
  ~TFolderLock() { Unlock(); }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // Makes the folder and its lock file when they are missing; otherwise writes nothing unless
  // it answers flLocked (a pid lock file made, one of a holder that is gone replaced). Leaves
  // nothing it made behind when it answers flUnavailable.
  TResult Lock(std::string_view dir);
  void Unlock();
  bool Locked() const { return fFd >= 0 || !fPidPath.empty(); }
  const THolder& Holder() const { return fHolder; }

  // Tests make the kernel lock fail with this error number, as a file system without a lock
  // manager does (ENOLCK); 0 gives the real one back.
  static void SetFlockErrorForTesting(int error);

 private:
  TResult LockByPidFile(const std::string& dir, bool kernelLockHeld);

  int fFd = -1;
  std::string fPidPath;  // the pid lock file this process keeps while it holds the folder
  std::string fPidText;  // what it wrote there: a file with other text is another's
  THolder fHolder;
};

}  // namespace files
