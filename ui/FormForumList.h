#pragma once
// The child window "Список форумов": the forums of the site in one of three orders, with
// favourites and forums with new posts marked. Opening a forum goes back to the main
// window through OnOpenForumView. There is at most one (ForumListForm).
#include <QIcon>
#include <map>
#include <string>
#include <vector>

#include "ui/ClientForm.h"
#include "ui/ListTools.h"

class QAction;
class QMenu;
class QMenuBar;
class QTreeWidget;
class TForumData;
class TJOXProvider;

class TForumListForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TForumListForm(QWidget* owner = nullptr);
  ~TForumListForm() override;

  // The rows of the forums of the list (they stay the provider's).
  void FillForumList(const std::vector<TForumData*>& list);
  TForumData* GetSelectedForum() const;
  void FireOpenForumEvent(const std::string& sId, const std::string& sName);
  void SetSortMethod(TForumListSortType m);
  TForumListSortType SortMethod() const { return fSortMethod; }

  TOpenForumEvent OnOpenForumView;

  // ---- commands ----
  void OpenSelected();  // "Читать"
  void ToggleFavourite();
  void OpenInBrowser();
  void CopyRef();
  void Stop();
  // Activation and showing: the row images are set again.
  void FormActivate();
  void MemberChanged() override;

  // ---- the rows, for the main window and tests ----
  QTreeWidget* ListView() const { return ListView1; }
  int RowCount() const { return static_cast<int>(fRows.size()); }
  TForumData* RowForum(int row) const;
  int RowImage(int row) const;
  int SelectedRow() const;
  void SelectRow(int row);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  void SortRows();
  void ShowRows(int select);
  void SetRowImage(int row, int image);
  bool IsFavourite(const TForumData* f) const;

  TJOXProvider* FProvider = nullptr;
  TForumListSortType fSortMethod = stById;
  std::vector<TForumData*> fRows;  // in the order shown
  std::vector<int> fImages;
  QMenu* PopupMenu1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
};

// The one forum list, null while there is none.
extern TForumListForm* ForumListForm;

// The forum list command of the main window: the existing list comes forward; otherwise the
// provider is asked for the forums and the list is made when they arrive.
void OpenForumListCommand();
// The window for a list of forums (made when there is none), shown inside the main window.
TForumListForm* ShowForumList(const std::vector<TForumData*>& list);
// The text of a failed forum-list request.
std::string ForumListErrorText(int code);
