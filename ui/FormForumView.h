#pragma once
// The child window of one forum: its threads with author, number of posts, last poster and
// time of the last post, in one of five orders. The list comes from the forum's data
// source, which answers by window message; threads open in the main window.
#include <QIcon>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ForumDataSource.h"
#include "ui/ClientForm.h"
#include "ui/ListTools.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QTreeWidget;
class TJOXProvider;
class TThreadData;
class TWaitCursor;

// What the forum view needs of windows of other units; an empty entry leaves its command
// out.
struct TForumViewHooks {
  // Follows a moved thread's web address to where it lives now and opens it there.
  std::function<void(const std::string& sURL, const std::string& sTitle)> FindMovedThread;
  // The new-topic window for a forum (caption: the forum window's caption).
  std::function<void(const std::string& sForumId, const std::string& sCaption)> NewTopic;
};
TForumViewHooks& ForumViewHooks();

class TForumViewForm : public TChildForm, public IForumWindow {
  Q_OBJECT
 public:
  explicit TForumViewForm(QWidget* owner = nullptr);
  ~TForumViewForm() override;

  // ---- IForumWindow ----
  std::string ForumID() const override { return fForumId; }
  void SetForumID(const std::string& sId) override { fForumId = sId; }
  void SetOnOpenThread(TOpenThreadEvent handler) override { FOnOpenThread = std::move(handler); }
  void UpdateData() override;

  void FillListOfThreads(const TThreadList& list);
  // A click on a column header.
  void SortByColumn(int column);
  TForumSortType SortType() const { return fSortType; }

  // ---- commands ----
  void OpenSelected();  // "Читать тему"
  void ToggleFavourite();
  void ToggleIgnore();
  void OpenInBrowser();
  void CopyRef();
  void NewTopic();
  void CleanThreadCache();
  void Stop();
  // Activation: favourites and ignores changed elsewhere show at once.
  void FormActivate();
  void MemberChanged() override;

  // ---- state and rows, for the main window and tests ----
  int FormStatus() const;
  bool IsWaiting() const { return fWait != nullptr; }
  TForumDataSource* ForumData() const { return fForumData; }
  QTreeWidget* ListView() const { return ListView1; }
  int RowCount() const { return static_cast<int>(fRows.size()); }
  const TThreadData* RowThread(int row) const;
  int RowImage(int row) const;
  int RowStateImage(int row) const;
  int SelectedRow() const;
  void SelectRow(int row);
  std::string Description() const;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void showEvent(QShowEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  void BeginJob();
  void EndJob();
  void UpdateTaskBar();
  void ShowRows(int select);
  void SetRowImages(int row);
  void ListView1SelectItem();
  int GetItemIndex(const TThreadData& t) const;
  int GetItemState(const TThreadData& t) const;
  const TThreadData* Selected() const { return RowThread(SelectedRow()); }
  QIcon RowIcon(int image, int state);

  std::string fForumId;
  TForumDataSource* fForumData = nullptr;  // the provider's
  TJOXProvider* FProvider = nullptr;
  TOpenThreadEvent FOnOpenThread;
  std::unique_ptr<TWaitCursor> fWait;
  TForumSortType fSortType = stLastDate;
  std::vector<const TThreadData*> fRows;  // in the order shown; the data source's
  std::vector<std::pair<int, int>> fImages;  // image, state image
  std::map<std::pair<int, int>, QIcon> fIcons;
  QMenu* PopupMenu1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QLabel* lDescription = nullptr;
};

// Fills the main window's hooks: forum windows are TForumViewForm, and the forum list
// command shows TForumListForm; moved threads are followed by TThreadLinkFinder.
void RegisterForumWindows();
