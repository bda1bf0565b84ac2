/*
 * Builds the bodies of requests sent to the forum. TURLEncoder percent-encodes bytes, and
 * TSimpleForm joins encoded name=value pairs with '&'. TMultipartForm keeps every part in a list
 * and writes each part to its memory stream as soon as it is added. When a new part contains the
 * boundary, a fresh boundary is chosen and the whole stream is rewritten from the list.
 * GetCompletedStream appends the closing delimiter and rewinds the stream, so it belongs after the
 * last Add or AddFile.
 */
#include "engine/HTTPUtil.h"

#include <filesystem>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A name inside a part header line: a quote or a line break would end the quoted
// text or the header line early, so they are written as browsers write them.
std::string QuoteHeaderParam(std::string_view s) {
  // A quote or line break grows into three bytes, so the reserve only covers the plain case; for
  // example a"b is written as "a%22b".
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string_view FileNameOnly(std::string_view path) {
  // Both slash kinds count as folder separators, so C:\pics\a.JPG and pics/a.JPG both give a.JPG;
  // a path with neither is returned whole.
  std::size_t p = path.find_last_of("/\\");
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

}  // namespace

// ---------------------------------------------------------------- TURLEncoder

std::string TURLEncoder::EncodeString(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c)) {
      out += ch;
    } else {
      // High nibble, then low nibble: a space (0x20) gives %20, and byte 0xE9 gives %E9.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void TURLEncoder::SetInputString(std::string_view s) {
  fValue.assign(s);
  fEncodedValue = EncodeString(s);
}

// ---------------------------------------------------------------- THTMLForm

THTMLForm::THTMLForm() : fCoder(std::make_unique<TURLEncoder>()) {}
THTMLForm::~THTMLForm() = default;

// ---------------------------------------------------------------- TSimpleForm

void TSimpleForm::Add(std::string_view sName, std::string_view sValue) {
  if (!fData.empty()) fData += '&';
  fCoder->SetInputString(sName);
  fData += fCoder->Encode();
  fData += '=';
  fCoder->SetInputString(sValue);
  fData += fCoder->Encode();
}

std::string TSimpleForm::GetAdditionalHeader() const {
  return "Content-type: application/x-www-form-urlencoded";
}

// ---------------------------------------------------------------- TMultipartForm

TMultipartForm::TMultipartForm()
    : fStream(std::make_unique<TMemoryStream>()), fBoundary(kDefaultBoundary) {}

TMultipartForm::~TMultipartForm() = default;

std::string TMultipartForm::GetAdditionalHeader() const {
  return "Content-type: multipart/form-data;boundary=" + fBoundary;
}

std::string TMultipartForm::ContentTypeFor(std::string_view sFileName) {
  std::string_view name = FileNameOnly(sFileName);
  std::size_t dot = name.rfind('.');
  // Only the text from the last dot of the bare file name counts, lowercased. A dot in a folder
  // name is therefore ignored, a.JPG matches like a.jpg, and a name with no dot gets the default
  // type.
  std::string ext = dot == std::string_view::npos ? std::string() : cp1251::lowerStr(name.substr(dot));
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".txt") return "plane/text";  // the server expects this spelling
  return "application/octet-stream";
}

void TMultipartForm::Add(std::string_view sName, std::string_view sValue) {
  Part p;
  p.name.assign(sName);
  p.value.assign(sValue);
  AppendPart(std::move(p));
}

void TMultipartForm::AddFile(std::string_view sName, std::string_view sFileName) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that is missing, unreachable or not a
  // regular file simply returns here.
  if (!std::filesystem::is_regular_file(NativePath(sFileName), ec)) return;
  Part p;
  p.name.assign(sName);
  p.isFile = true;
  p.fileName.assign(FileNameOnly(sFileName));
  p.contentType = ContentTypeFor(sFileName);
  p.value = ReadFileBytes(sFileName);  // EFOpenError when it cannot be read
  AppendPart(std::move(p));
}

TMemoryStream& TMultipartForm::GetCompletedStream() {
  Part closing;
  closing.isClosing = true;
  fParts.push_back(std::move(closing));
  WritePart(fParts.back());
  fStream->SetPosition(0);
  return *fStream;
}

bool TMultipartForm::BoundaryIsSafe(std::string_view b) const {
  for (const Part& p : fParts) {
    // A part conflicts if its value, name or file name contains the boundary anywhere; the closing
    // part's empty fields never match.
    if (p.value.find(b) != std::string::npos || p.name.find(b) != std::string::npos ||
        p.fileName.find(b) != std::string::npos)
      return false;
  }
  return true;
}

void TMultipartForm::AppendPart(Part part) {
  fParts.push_back(std::move(part));
  if (BoundaryIsSafe(fBoundary)) {
    WritePart(fParts.back());
    return;
  }
  // The part holds the delimiter text: pick one that no part holds and write again.
  for (int i = 1;; ++i) {
    std::string candidate = std::string(kDefaultBoundary) + "_" + std::to_string(i);
    if (BoundaryIsSafe(candidate)) {
      fBoundary = std::move(candidate);
      break;
    }
  }
  // Parts already in the stream carry the old boundary, so all of them, the new one included, are
  // written again.
  Rebuild();
}

void TMultipartForm::Rebuild() {
  fStream->Clear();
  for (const Part& p : fParts) WritePart(p);
}

void TMultipartForm::WritePart(const Part& p) {
  std::string& d = fStream->Data();
  d += "--";
  d += fBoundary;
  if (p.isClosing) {
    d += "--";
    d += CRLF;
    return;
  }
  d += CRLF;
  d += "Content-Disposition: form-data; name=";
  d += QuoteHeaderParam(p.name);
  if (p.isFile) {
    d += "; filename=";
    d += QuoteHeaderParam(p.fileName);
    d += CRLF;
    d += "Content-Type: ";
    d += p.contentType;
  }
  // A blank line ends the part headers. The CRLF after the value belongs to the delimiter that
  // follows, so the value's bytes go out unchanged.
  d += CRLF;
  d += CRLF;
  d += p.value;
  d += CRLF;
}
