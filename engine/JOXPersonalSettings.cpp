/*
 * Reads and writes the user's preferences and posting key in UserSettings.ini under a given
 * folder, with the ConfirmExit value going to and from the global _gConfirmExit. LoadSettings
 * remembers the folder it read from. SaveSettings remembers its folder only when none is known
 * yet. Each setter that changes a value then rewrites the whole file in the remembered folder,
 * while OfferAuthKey works on any folder without an instance.
 */
#include "engine/JOXPersonalSettings.h"

#include "engine/JOXGlobals.h"
#include "platform/IniFile.h"

namespace {
const char kPreferences[] = "Preferences";
const char kSecurity[] = "Security";

// Turns a trailing backslash into '/' and adds '/' when it is absent: "data\" and "data" both give
// "data/UserSettings.ini", and an empty folder gives the bare file name.
std::string settingsFile(const std::string& folder) {
  std::string f = folder;
  if (!f.empty() && f.back() == '\\') f.back() = '/';
  if (!f.empty() && f.back() != '/') f += '/';
  return f + "UserSettings.ini";
}
}  // namespace

void TPersonalSettings::LoadSettings(const std::string& sPath) {
  TIniFile ini(settingsFile(sPath));
  FNeedSubscribe = ini.ReadBool(kPreferences, "NeedSubscribe", false);
  FNeedReadAhead = ini.ReadBool(kPreferences, "NeedReadAhead", true);
  FForumListSortMethod = ini.ReadInteger(kPreferences, "ForumListSortMethod", 0);
  _gConfirmExit = ini.ReadBool(kPreferences, "ConfirmExit", true);
  fAuthKey = ini.ReadString(kSecurity, "auth_key", "");
  fIniFilePath = sPath;
}

void TPersonalSettings::SaveSettings(const std::string& sPath) {
  // Only the first folder is kept: a later save to another folder writes there but leaves the
  // remembered one unchanged.
  if (fIniFilePath.empty()) fIniFilePath = sPath;
  TIniFile ini(settingsFile(sPath));
  ini.WriteBool(kPreferences, "NeedSubscribe", FNeedSubscribe);
  ini.WriteBool(kPreferences, "NeedReadAhead", FNeedReadAhead);
  ini.WriteInteger(kPreferences, "ForumListSortMethod", FForumListSortMethod);
  ini.WriteBool(kPreferences, "ConfirmExit", _gConfirmExit);
  ini.WriteString(kSecurity, "auth_key", fAuthKey);
}

void TPersonalSettings::SaveRemembered() {
  // Nothing to save to before a folder is known.
  if (!fIniFilePath.empty()) SaveSettings(fIniFilePath);
}

void TPersonalSettings::SetNeedSubscribe(bool v) {
  if (v == FNeedSubscribe) return;
  FNeedSubscribe = v;
  SaveRemembered();
}

void TPersonalSettings::SetNeedReadAhead(bool v) {
  if (v == FNeedReadAhead) return;
  FNeedReadAhead = v;
  SaveRemembered();
}

void TPersonalSettings::SetForumListSortMethod(int v) {
  if (v == FForumListSortMethod) return;
  FForumListSortMethod = v;
  SaveRemembered();
}

void TPersonalSettings::SetAuthKey(const std::string& v) {
  fAuthKey = v;
  SaveRemembered();
}

void TPersonalSettings::OfferAuthKey(const std::string& sPath, const std::string& key) {
  TIniFile ini(settingsFile(sPath));
  // A key that is absent reads as empty and so counts as none, and the offered key is written.
  if (ini.ReadString(kSecurity, "auth_key", "").empty()) ini.WriteString(kSecurity, "auth_key", key);
}
