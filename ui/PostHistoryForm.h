#pragma once
// The child window "История сообщений": the threads the user has posted in, by title, by the
// time of the last post (newest first) or by forum. Rows hold copies of the posted-thread
// list's entries, so a list that changes later never leaves a row pointing at a freed entry.
// There is at most one (FormPostHistory).
#include <memory>
#include <string>
#include <vector>

#include "ui/ClientForm.h"
#include "ui/ListTools.h"

class QMenuBar;
class QTreeWidget;
class TJOXProvider;

class TFormPostHistory : public TChildForm {
  Q_OBJECT
 public:
  explicit TFormPostHistory(QWidget* owner = nullptr);
  ~TFormPostHistory() override;

  // The rows again from the posted-thread list ("Обновить").
  void BuildList();
  void MemberChanged() override;
  void SetSortType(TPostedHistorySort t);
  TPostedHistorySort SortType() const { return fSortType; }
  // "Открыть": the focused thread goes to the main window.
  void OpenThread();

  // ---- for tests ----
  int RowCount() const { return static_cast<int>(fRows.size()); }
  const TPostedRow& Row(int row) const { return *fRows[static_cast<std::size_t>(row)]; }
  std::string RowText(int row, int column) const;
  void SelectRow(int row);
  QTreeWidget* TopicListView() const { return fList; }

 private:
  void CreateControls();
  void CreateMenus();
  void ShowRows();

  TJOXProvider* FProvider = nullptr;
  TPostedHistorySort fSortType = phsDate;
  std::vector<std::unique_ptr<TPostedRow>> fRows;  // in the order shown
  QTreeWidget* fList = nullptr;
};

// The one post-history window, null while there is none.
extern TFormPostHistory* FormPostHistory;

// The main menu's "Вы нам писали": the window is made once, then brought forward.
void OpenPostHistoryCommand();
void RegisterPostHistoryWindow();
