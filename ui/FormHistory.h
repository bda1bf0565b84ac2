#pragma once
// The child window "История ": the cached threads by forum, newest first by last access. A
// worker reads the header of every thread file; threads open in the program and threads whose
// window closes come in as well (CM_HISTORYADD). Opening a thread goes to the main window;
// deleting one removes its cache. There is at most one (ViewHistoryForm).
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "ui/ClientForm.h"

class QMenuBar;
class QTreeWidget;
class QTreeWidgetItem;
class TJOXProvider;
class TThreadData;

// Reads the history records of the thread files and sends each to the window; stops when
// told or when the window is gone.
class TReadCacheThread {
 public:
  explicit TReadCacheThread(HWND FhistForm);
  ~TReadCacheThread();  // Terminate and WaitFor
  TReadCacheThread(const TReadCacheThread&) = delete;
  TReadCacheThread& operator=(const TReadCacheThread&) = delete;

  void Terminate() { fTerminated = true; }
  void WaitFor();
  bool Finished() const { return fFinished; }

 private:
  void Execute();

  HWND FhistForm;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::thread fThread;  // last: started once everything above is set
};

class TViewHistoryForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TViewHistoryForm(QWidget* owner = nullptr);
  ~TViewHistoryForm() override;

  // A record for the tree; one without a title, or of a thread already listed, is dropped.
  void CMHistoryAdd(const TThreadData& data);
  // The threads the provider has open come in as read now.
  void FormActivate();
  // "Открыть": the selected thread goes to the main window.
  void HistoryTreeDblClick();
  // "Удалить": the selected thread's cache goes (when no window shows the thread).
  void DeleteThreadFile();

  // ---- for the main window and tests ----
  QTreeWidget* HistoryTree() const { return fTree; }
  bool ScanFinished() const { return !fReader || fReader->Finished(); }
  // The thread under a node, null for a forum node.
  const TThreadData* NodeThread(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* FindThreadNode(const std::string& sThreadId) const;
  void SelectNode(QTreeWidgetItem* item);
  int NodeImage(const QTreeWidgetItem* item) const;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void showEvent(QShowEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  void PutObjToTree(std::unique_ptr<TThreadData> data);
  QTreeWidgetItem* ForumNode(const std::string& sForumId);

  TJOXProvider* FProvider = nullptr;
  QTreeWidget* fTree = nullptr;
  std::unique_ptr<TReadCacheThread> fReader;
};

// The one history window, null while there is none.
extern TViewHistoryForm* ViewHistoryForm;

// The main menu's "История": the window is made once, then brought forward.
void OpenHistoryCommand();
void RegisterHistoryWindow();
