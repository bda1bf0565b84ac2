#pragma once
// The cache cleaner: a background thread that deletes cached threads older than the cache
// period (favourite threads excepted) with their pictures, and removes image and work folders
// that are no longer used. It only ever deletes inside the program folder, and only names the
// program itself makes ("data/f<id>.dat", "imgCache/th<id>", "th<id>", with a decimal id).
//
// The owner stops and joins it before freeing the news filter it reads (Terminate and
// WaitFor, or simply destroying it).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TNewsFilter;

// Asked from the cleaner's thread, for each thread at the moment its files would go: runs
// `remove` while the thread cannot be opened and answers true, or answers false without
// running it when the thread is open (its posts live in memory and are written back only when
// changed, so its cache file must stay). An empty `remove` only asks.
using TIfThreadClosed = std::function<bool(const std::string& threadId, const std::function<void()>& remove)>;

class TCleanerThread {
 public:
  // Starts running at once. filter may be null (no favourites); cachePeriodDays is the age in
  // days after which a thread file goes; ifClosed may be empty (no thread is open).
  TCleanerThread(const TNewsFilter* filter, int cachePeriodDays, TIfThreadClosed ifClosed = nullptr);
  // Terminate and WaitFor.
  ~TCleanerThread();
  TCleanerThread(const TCleanerThread&) = delete;
  TCleanerThread& operator=(const TCleanerThread&) = delete;

  // Asks the thread to stop after the file or folder at hand; returns at once.
  void Terminate();
  bool Terminated() const { return fTerminated.load(); }
  // Waits until the thread has ended. Safe to call more than once.
  void WaitFor();
  bool Finished() const { return fFinished.load(); }

  // Pauses after each file and folder, to keep the disk free for the user.
  static constexpr int kFolderPauseMs = 20;
  static constexpr int kFilePauseMs = 50;

 private:
  void Execute();
  // False when told to stop (at once, or while waiting).
  bool Pause(int ms);
  void RemoveOrphanImageFolders();
  void RemoveOldThreads();
  void RemoveEmptyImageFolders();
  void RemoveEmptyWorkFolders();

  // Runs remove unless the thread is open.
  bool IfClosed(const std::string& id, const std::function<void()>& remove) const;

  const TNewsFilter* fFilter;
  const int fCachePeriod;
  const TIfThreadClosed fIfClosed;
  // Copied at the start: other threads may change the globals they come from.
  std::string fProgramDir;
  std::string fHomeDir;

  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::mutex fWaitLock;
  std::condition_variable fWake;
  std::mutex fJoinLock;
  std::thread fThread;  // last: started once everything above is set
};
