#pragma once
// Bodies of what the program sends to the forum: URL-encoded name=value text and
// multipart/form-data bodies of the forum's web forms.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

inline constexpr std::string_view CRLF = "\r\n";

enum THTMLFormMethod { htmlGet = 0, htmlPost = 1 };

// Percent-encoder: ASCII letters and digits stay, every other byte becomes %XX.
class TURLEncoder {
 public:
  void SetInputString(std::string_view s);
  const std::string& InputString() const { return fValue; }
  const std::string& Encode() const { return fEncodedValue; }

  static std::string EncodeString(std::string_view s);

 private:
  std::string fValue;
  std::string fEncodedValue;
};

class THTMLForm {
 public:
  THTMLForm();
  virtual ~THTMLForm();
  THTMLForm(const THTMLForm&) = delete;
  THTMLForm& operator=(const THTMLForm&) = delete;

  virtual void Add(std::string_view sName, std::string_view sValue) = 0;
  // The header line the body needs ("Content-type: ...").
  virtual std::string GetAdditionalHeader() const = 0;

  THTMLFormMethod Method() const { return fMethod; }

 protected:
  THTMLFormMethod fMethod = htmlGet;
  std::unique_ptr<TURLEncoder> fCoder;
};

// name=value&name=value, both sides percent-encoded.
class TSimpleForm : public THTMLForm {
 public:
  void Add(std::string_view sName, std::string_view sValue) override;
  std::string GetAdditionalHeader() const override;
  const std::string& Data() const { return fData; }

 private:
  std::string fData;
};

// multipart/form-data body. Values are raw bytes. The boundary stays "--Bx6Qo1YpIxg"
// unless some part's bytes contain it; then another one that occurs in no part is
// chosen and the body is rebuilt, so ask for GetAdditionalHeader after the last Add.
class TMultipartForm : public THTMLForm {
 public:
  static constexpr std::string_view kDefaultBoundary = "--Bx6Qo1YpIxg";

  TMultipartForm();
  ~TMultipartForm() override;

  void Add(std::string_view sName, std::string_view sValue) override;
  std::string GetAdditionalHeader() const override;
  // A file part with the file's bytes; a missing file adds nothing. A file that exists
  // but cannot be read raises EFOpenError and adds nothing.
  void AddFile(std::string_view sName, std::string_view sFileName);
  // Appends the closing delimiter and returns the body (owned by the form).
  TMemoryStream& GetCompletedStream();

  const std::string& Boundary() const { return fBoundary; }

  // The content type sent for a file, chosen by its extension.
  static std::string ContentTypeFor(std::string_view sFileName);

 private:
  struct Part {
    std::string name;
    std::string value;     // text value or file bytes
    bool isFile = false;
    bool isClosing = false;  // the closing delimiter line
    std::string fileName;  // without folders
    std::string contentType;
  };

  void AppendPart(Part part);
  void WritePart(const Part& p);
  bool BoundaryIsSafe(std::string_view b) const;
  void Rebuild();

  std::unique_ptr<TMemoryStream> fStream;
  std::string fBoundary;
  std::vector<Part> fParts;  // in the order written, closing lines included
};
