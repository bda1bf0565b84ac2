#pragma once
// Opening links and folders with the desktop's own handlers. Only http, https and mailto
// links are opened: a link from a post must not start programs or open local files.
// Choosing a folder is a dialog and goes through the dialog interface (ui/Dialogs.h).
#include <functional>
#include <string_view>

class QUrl;

namespace shell {

// True when the (cp1251) link is an http or https address with a host, or a mailto address.
bool IsOpenableUrl(std::string_view url);
// Hands the link to the desktop's handler; false when refused or when the handler fails.
bool OpenUrl(std::string_view url);
// Opens an existing folder (cp1251 path) in the desktop's file manager.
bool OpenFolder(std::string_view path);

// Tests catch what would reach the desktop; an empty function restores the real one.
void SetOpenerForTesting(std::function<bool(const QUrl&)> opener);

}  // namespace shell
