#pragma once
// The private-message box: the folders and their messages; opens, answers, deletes and
// saves messages, and starts the progress window's jobs. Its rows name messages by folder
// and id, so a message deleted or a manager replaced by a login leaves no row pointing at
// freed memory.
//
// The folder rows, the columns per folder kind, the row images, the newest-first order, the
// file names and pages of saved messages are plain C++ below the window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/PMTools.h"
#include "ui/ClientForm.h"
#include "ui/PMProgressForm.h"

class QListWidget;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace pmbox {

constexpr int IMG_UNLOADED = 7;
constexpr int IMG_UNREAD = 8;
constexpr int IMG_READ = 9;
int MsgImageIndex(int32_t state);

// Sent folders list the recipient, the others the author.
bool IsSentFolder(std::string_view folder);
struct TColumn {
  std::string Caption;  // cp1251
  int Width = 0;
};
std::vector<TColumn> FolderColumns(std::string_view folder);

// The row of time stamp a comes before the row of b: newest first, stamps that are not
// numbers after every number. A strict weak order on any text.
bool NewerFirst(std::string_view a, std::string_view b);

struct TFolderRow {
  std::string Name;
  std::string Caption;  // cp1251
};
// "in" and "sent" first, then every other folder of the manager in its order, captioned by
// its display name (its name when it has none).
std::vector<TFolderRow> FolderRows(TPMManager& mgr);

// dir + name made from the subject + ".htm"; "_2", "_3", ... before the extension while a
// file of that name exists. The name never leaves dir.
std::string GetPMFileName(const std::string& dir, std::string_view subject);
// The message's page as a file: it says its code page, so a browser reads the Cyrillic right.
std::string PMPageForFile(const TPrivateMessage& msg);
// Writes the page; false when the file cannot be written.
bool SaveMessageAsHtml(const TPrivateMessage& msg, const std::string& fileName);

std::string MessageWebAddress(std::string_view baseUrl, int32_t msgId);
std::string FolderWebAddress(std::string_view baseUrl);

}  // namespace pmbox

class TPrivatMsgBoxForm : public TChildForm {
  Q_OBJECT
 public:
  explicit TPrivatMsgBoxForm(QWidget* owner = nullptr);
  ~TPrivatMsgBoxForm() override;

  // action 0 reads, 1 answers, 2 opens the window unprepared.
  void ShowMessage(TPrivateMessage* msg, int action);
  void UpdateListOfFolders();
  void SetCurFolder(int index);
  void RefreshList();
  void UpdateMsgStatus(const TPrivateMessage* msg);

  void idmCheckClick();
  void idmSynchronizeClick();
  void idmStopClick();
  void idmOpenClick();
  void idmReplyClick();
  void idmDeleteClick();
  void idmSaveHTMLClick();
  void HTML1Click();
  void idpOpenInBrowserClick();
  void N7Click();

  // The message of the focused row, null when none (or when it is gone).
  TPrivateMessage* FocusedMessage() const;
  const std::string& CurFolder() const { return fCurFolder; }
  QListWidget* Folders() const { return ListViewFolders; }
  QTreeWidget* Messages() const { return ListViewMessages; }

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  void UpdateMessageCommands();
  void FolderToList(TPMFolder* folder);
  void OpenFocused(int action);
  TPrivateMessage* MessageOfRow(const QTreeWidgetItem* item) const;
  // A login replaced the manager: the rows are rebuilt from the new one.
  bool CheckGeneration();
  void MemberChanged() override;
  // The box came in front: a job running hidden is shown.
  void Activated();

  std::string fCurFolder;
  std::vector<std::string> fFolderNames;
  int fGeneration = 0;
  // A message asked for by "Открыть"/"Ответить" before it was fetched: shown once it is in.
  TPMMsgRef fOpenWhenLoaded;
  int fOpenAction = 0;
  QListWidget* ListViewFolders = nullptr;
  QTreeWidget* ListViewMessages = nullptr;
  QMenu* fMsgPopup = nullptr;
  QMenu* fFolderPopup = nullptr;
};

// Opens the box, or brings the open one forward.
TPrivatMsgBoxForm* OpenPrivateMessageBox();
// A folder was made or a message filed outside the box (a message sent): the open box shows it.
void PMBoxFoldersChanged();
// Fills the main window's, the profile window's and the thread window's hooks for private
// messages.
void RegisterPMWindows();
