#pragma once
// Profile (ini) files as the program uses them: sections and keys compared without regard
// to case (cp1251 folding), the first match wins, values trimmed with one pair of enclosing
// quotes removed, booleans written 1/0. Every write reads the file, changes the one line and
// replaces the file atomically (CR LF line ends, other lines kept as they were).
#include <string>
#include <string_view>
#include <vector>

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);  // cp1251 path
  const std::string& FileName() const { return fFileName; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  double ReadFloat(std::string_view section, std::string_view key, double def) const;

  // Values holding CR or LF are refused (EConvertError): they would break the file.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteFloat(std::string_view section, std::string_view key, double value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSection(std::string_view section) const;        // key names
  std::vector<std::string> ReadSectionValues(std::string_view section) const;  // key=value lines
  std::vector<std::string> ReadSections() const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

 private:
  std::string fFileName;
};
