/*
 * Small test helpers: converting hex text to bytes, putting a cookie header in a fixed order for
 * comparison, and two RAII guards. One guard owns a temporary folder, the other sets an
 * environment variable and puts it back afterwards.
 */
#include "tests/support/TestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

std::string Hex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

std::string SortedCookies(const std::string& header) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t e = header.find("; ", pos);
    if (e == std::string::npos) e = header.size();
    parts.push_back(header.substr(pos, e - pos));
    // Skipping the two-character "; " separator. A trailing separator ends the loop without adding
    // an empty part.
    pos = e + 2;
  }
  // Sorting makes headers with the same cookies in a different order compare equal.
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = "/tmp/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the XXXXXX part in place, and failure throws.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder from " + tmpl);
  fPath = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing. Removal errors are ignored.
  std::filesystem::remove_all(fPath, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : fName(name) {
  if (const char* old = std::getenv(name)) fOld = old;
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // Puts back the value seen at construction, or unsets the name if it had none.
  if (fOld) ::setenv(fName, fOld->c_str(), 1);
  else ::unsetenv(fName);
}

}  // namespace testsupport
