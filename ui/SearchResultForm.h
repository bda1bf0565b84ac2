#pragma once
// The child window "Результаты поиска": a search over every cached thread file for posts
// whose author or visible text holds the query, with the rows in one of four orders. A worker
// reads the files; each search has a generation, so rows of a stopped search never reach a
// later one. Closing the window stops and joins its workers.
#include <QPointer>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/CacheScan.h"
#include "engine/JOXTypes.h"
#include "ui/ClientForm.h"
#include "ui/ListTools.h"

class QMenu;
class QMenuBar;
class QTimer;
class QTreeView;
class TJOXProvider;
class TSearchRowsModel;

// One search: the cached thread files in turn, a pause after each; each hit and the end go to
// the window as WM_ADDFINDRESULT (wParam the generation, lParam a TSearchHit lent for the
// call) and WM_ENDSEARCH (wParam the generation).
class TSearchCacheThread {
 public:
  // pauseMs: the rest after each file, to keep the disk free for the user.
  TSearchCacheThread(HWND FFormHandle, std::string_view sPattern, WPARAM generation, int pauseMs = kPauseMs);
  ~TSearchCacheThread();  // Terminate and WaitFor
  TSearchCacheThread(const TSearchCacheThread&) = delete;
  TSearchCacheThread& operator=(const TSearchCacheThread&) = delete;

  // It ends after the post at hand.
  void Terminate();
  void WaitFor();
  bool Finished() const { return fFinished; }
  WPARAM Generation() const { return fGeneration; }

  static constexpr int kPauseMs = 100;

 private:
  void Execute();
  bool Pause();

  HWND FFormHandle;
  TCacheSearchPattern FPattern;
  const WPARAM fGeneration;
  const int fPauseMs;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::mutex fWaitLock;
  std::condition_variable fWake;
  std::thread fThread;  // last: started once everything above is set
};

class TFormSearchResults : public TChildForm {
  Q_OBJECT
 public:
  // pauseMs: the worker's rest after each file (tests run without it).
  explicit TFormSearchResults(QWidget* owner = nullptr, int pauseMs = TSearchCacheThread::kPauseMs);
  ~TFormSearchResults() override;

  // ---- commands ----
  void idmSearchClick();  // asks for the text and starts a search
  void idmStopClick();
  void OpenRow();                  // the thread at the post
  void OpenInBrowser();            // the post's web page
  void ShowProfile();              // the author's profile window
  void ProfileInBrowser();         // the author's profile web page
  void SetSortMethod(TSearchResultSortType t);
  TSearchResultSortType SortMethod() const { return fSortMethod; }

  // Rows found since the list was last shown go into it (a timer does this while a search
  // runs, so the list is laid out a few times a second rather than once per row).
  void FlushRows();

  // ---- for tests ----
  bool Searching() const { return workThread != nullptr; }
  int RowCount() const { return static_cast<int>(fRows.size()); }
  const TRenewData& RowData(int row) const { return fRows[static_cast<std::size_t>(row)]->data; }
  // The text a cell shows.
  std::string RowText(int row, int column) const;
  void SelectRow(int row);
  QTreeView* ListView() const { return ListView1; }
  // Workers of stopped searches not yet joined.
  int RetiredCount() const { return static_cast<int>(fRetired.size()); }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  friend class TSearchRowsModel;
  struct TRow {
    TRenewData data;  // the post without its text
    TSearchRowKey key;
  };

  void CreateControls();
  void CreateMenus();
  void WMAddFindResult(WPARAM generation, const TSearchHit& hit);
  void WMEndSearch(WPARAM generation);
  void PutObjToTree(const TSearchHit& hit);
  // The list shows fRows anew; the selected row and the scroll position stay.
  void ShowRows(const std::function<void()>& change);
  void Retire();
  void ReapFinished();
  const TRow* SelectedRow() const;

  TJOXProvider* FProvider = nullptr;
  const int fPauseMs;
  std::unique_ptr<TSearchCacheThread> workThread;
  std::vector<std::unique_ptr<TSearchCacheThread>> fRetired;
  WPARAM fGeneration = 0;
  TSearchResultSortType fSortMethod = stTimestamp;
  std::vector<std::unique_ptr<TRow>> fRows;     // in the order shown
  std::vector<std::unique_ptr<TRow>> fPending;  // found, not yet shown
  QMenu* PopupMenu1 = nullptr;
  QTreeView* ListView1 = nullptr;
  TSearchRowsModel* fModel = nullptr;
  QTimer* InitialTimer = nullptr;
  QTimer* fFlushTimer = nullptr;
};

// The main menu's "Поиск в прочитанном": a new results window each time.
void SearchCacheCommand();
void RegisterSearchWindow();
