#pragma once
// The user's own preferences, kept in "UserSettings.ini" in the user's home folder.
#include <string>
#include <string_view>

class TPersonalSettings {
 public:
  // sPath is a folder ending in '/' (or '\').
  void LoadSettings(const std::string& sPath);
  void SaveSettings(const std::string& sPath);

  bool NeedSubscribe() const { return FNeedSubscribe; }
  bool NeedReadAhead() const { return FNeedReadAhead; }
  int ForumListSortMethod() const { return FForumListSortMethod; }
  const std::string& AuthKey() const { return fAuthKey; }

  // A changed value is saved to the remembered folder at once; an unchanged one writes nothing.
  void SetNeedSubscribe(bool v);
  void SetNeedReadAhead(bool v);
  void SetForumListSortMethod(int v);
  // Always saved.
  void SetAuthKey(const std::string& v);
  // The folder the settings were loaded from or first saved to.
  const std::string& Folder() const { return fIniFilePath; }

  // Gives the settings file in sPath `key` as its posting key unless it holds one of its own,
  // which stays. Write failures pass to the caller.
  static void OfferAuthKey(const std::string& sPath, const std::string& key);

 private:
  void SaveRemembered();

  bool FNeedSubscribe = false;
  bool FNeedReadAhead = true;
  int FForumListSortMethod = 0;
  std::string fIniFilePath;
  std::string fAuthKey;
};
