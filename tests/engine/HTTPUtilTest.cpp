/*
 * Checks the HTTP body builders byte for byte: TURLEncoder percent-encodes a string, TSimpleForm
 * joins encoded name=value pairs, and TMultipartForm builds a multipart body in a TMemoryStream
 * from text fields and files. The multipart tests parse the body back with SplitMultipart, as a
 * receiving server would. A value or file name that ends a part early or adds a header then shows
 * up as a wrong part count or wrong header text. TempDir gives a test its own folder for upload
 * files. GetCompletedStream appends a closing line on every call.
 */
#include "engine/HTTPUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace fs = std::filesystem;

namespace {

// The folder name joins the process id and this object's address, so two live instances in one
// process never share a folder.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("jox_httputil_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string write(const std::string& name, std::string_view bytes) const {
    fs::path p = path / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
};

struct ParsedPart {
  std::string headers;
  std::string body;
};

// Splits a multipart body the way a server does: by CRLF "--" boundary.
std::vector<ParsedPart> SplitMultipart(const std::string& body, const std::string& boundary) {
  std::vector<ParsedPart> parts;
  // The first delimiter opens the body with no CR LF before it. Every later one starts with CR LF,
  // which belongs to the delimiter and not to the previous part's value.
  const std::string first = "--" + boundary + "\r\n";
  const std::string delim = "\r\n--" + boundary;
  EXPECT_EQ(body.compare(0, first.size(), first), 0) << "body must start with a delimiter";
  std::size_t pos = first.size();
  for (;;) {
    std::size_t next = body.find(delim, pos);
    if (next == std::string::npos) {
      ADD_FAILURE() << "no closing delimiter";
      break;
    }
    std::string chunk = body.substr(pos, next - pos);
    std::size_t blank = chunk.find("\r\n\r\n");
    EXPECT_NE(blank, std::string::npos);
    parts.push_back({chunk.substr(0, blank), chunk.substr(blank + 4)});
    pos = next + delim.size();
    // After a delimiter, "--" plus CR LF closes the body and must be its last bytes. Otherwise a
    // CR LF starts the next part's headers.
    if (body.compare(pos, 4, "--\r\n") == 0) {
      EXPECT_EQ(pos + 4, body.size()) << "bytes after the closing delimiter";
      break;
    }
    EXPECT_EQ(body.compare(pos, 2, "\r\n"), 0);
    pos += 2;
  }
  return parts;
}

}  // namespace

// Only A-Z, a-z and 0-9 pass through. Every other byte, the unreserved -, _, . and ~ and NUL
// included, becomes % and two upper-case hex digits.
TEST(URLEncoder, EncodesEverythingButAsciiLettersAndDigits) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {" ", "%20"},
      {"&", "%26"},
      {"=", "%3D"},
      {"\t", "%09"},
      {"\xE0", "%E0"},
      {std::string("\0", 1), "%00"},
      {"a-b_c.d~e", "a%2Db%5Fc%2Ed%7Ee"},
      {"%+/?", "%25%2B%2F%3F"},
      {std::string("Ёж"_cp), "%A8%E6"},
      {"\xFF", "%FF"},
  };
  for (const auto& c : cases) {
    TURLEncoder e;
    e.SetInputString(c.in);
    EXPECT_EQ(e.Encode(), c.out) << c.in;
    EXPECT_EQ(e.InputString(), c.in);
  }
}

// Names and values are both encoded and joined with & in the order added. So "n&m" becomes
// "n%26m", and an empty value still gives "empty=".
TEST(SimpleForm, JoinsEncodedPairs) {
  TSimpleForm f;
  EXPECT_EQ(f.Data(), "");
  f.Add("pa", "finduser");
  f.Add("user", "John Smith");
  f.Add("empty", "");
  f.Add("n&m", "Вася=1"_cp);
  EXPECT_EQ(f.Data(), "pa=finduser&user=John%20Smith&empty=&n%26m=%C2%E0%F1%FF%3D1");
  EXPECT_EQ(f.GetAdditionalHeader(), "Content-type: application/x-www-form-urlencoded");
}

TEST(MultipartForm, BodyMatchesGoldenBytes) {
  TempDir dir;
  std::string file = dir.write("folder.d/photo.JPG", std::string("\xFF\xD8\xFF\xE0JFIF\0\r\n--x", 14));
  TMultipartForm form;
  form.Add("act", "Post");
  form.Add("Post", "Привет, мир"_cp);
  form.Add("empty", "");
  form.AddFile("FILE_UPLOAD", file);
  form.AddFile("missing", dir.path.string() + "/nope.gif");  // adds nothing
  TMemoryStream& s = form.GetCompletedStream();
  // The completed stream comes back rewound to position 0.
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Data(), ReadFileBytes(JOX_TEST_DATA "/multipart_golden.bin"));
  EXPECT_EQ(form.GetAdditionalHeader(), "Content-type: multipart/form-data;boundary=--Bx6Qo1YpIxg");
}

TEST(MultipartForm, SingleTextPartLayout) {
  TMultipartForm form;
  form.Add("a", "b");
  const std::string once =
      "----Bx6Qo1YpIxg\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n----Bx6Qo1YpIxg--\r\n";
  EXPECT_EQ(form.GetCompletedStream().Data(), once);
  // Every call appends another closing line.
  EXPECT_EQ(form.GetCompletedStream().Data(), once + "----Bx6Qo1YpIxg--\r\n");
}

// Only the extension of the last path component counts, after / or \, compared without case. The
// extensions jpg, gif and txt are mapped; jpeg, png, no extension or an extension on a folder all
// give application/octet-stream.
TEST(MultipartForm, ContentTypeByExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.jpg", "image/jpeg"},      {"A.JPG", "image/jpeg"},
      {"x/y.Gif", "image/gif"},     {"note.txt", "plane/text"},
      {"a.jpeg", "application/octet-stream"}, {"a.png", "application/octet-stream"},
      {"noext", "application/octet-stream"},  {"dir.jpg/file", "application/octet-stream"},
      {"c:\\dir\\pic.jpg", "image/jpeg"},
  };
  for (const auto& c : cases) EXPECT_EQ(TMultipartForm::ContentTypeFor(c.name), c.type) << c.name;
}

// A value that holds the delimiter must not end its part early: the form moves to a
// boundary that no part contains, and a server splitting the body gets the values back.
TEST(MultipartForm, ValueHoldingTheBoundaryCannotBreakTheBody) {
  struct Case {
    std::vector<std::string> values;
    std::string boundary;
  } cases[] = {
      {{"plain", "text"}, "--Bx6Qo1YpIxg"},
      {{"x\r\n----Bx6Qo1YpIxg\r\nContent-Disposition: form-data; name=\"evil\"\r\n\r\n1", "y"},
       "--Bx6Qo1YpIxg_1"},
      {{"a", "----Bx6Qo1YpIxg--", "--Bx6Qo1YpIxg_1"}, "--Bx6Qo1YpIxg_2"},
      {{"Bx6Qo1YpIxg without dashes"}, "--Bx6Qo1YpIxg"},
  };
  for (const auto& c : cases) {
    TMultipartForm form;
    for (std::size_t i = 0; i < c.values.size(); ++i) form.Add("f" + std::to_string(i), c.values[i]);
    const std::string& body = form.GetCompletedStream().Data();
    // While some value contains the boundary, the form tries it with _1, then _2. In the third
    // case "----Bx6Qo1YpIxg--" holds the first boundary and "--Bx6Qo1YpIxg_1" the second, so it
    // ends at _2. The bare name without leading dashes changes nothing.
    EXPECT_EQ(form.Boundary(), c.boundary);
    EXPECT_EQ(form.GetAdditionalHeader(), "Content-type: multipart/form-data;boundary=" + c.boundary);
    auto parts = SplitMultipart(body, form.Boundary());
    ASSERT_EQ(parts.size(), c.values.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].body, c.values[i]);
      EXPECT_EQ(parts[i].headers, "Content-Disposition: form-data; name=\"f" + std::to_string(i) + "\"");
    }
  }
}

// The boundary change rewrites every delimiter already in the stream, the first call's closing
// line too. That line stays between parts a and b, and a second closing line ends the body.
TEST(MultipartForm, BoundaryChangeAfterCompletionKeepsOrder) {
  TMultipartForm form;
  form.Add("a", "1");
  form.GetCompletedStream();
  form.Add("b", "----Bx6Qo1YpIxg");
  const std::string& body = form.GetCompletedStream().Data();
  const std::string d = "----Bx6Qo1YpIxg_1";
  EXPECT_EQ(body, d + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + d + "--\r\n" + d +
                      "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n----Bx6Qo1YpIxg\r\n" + d + "--\r\n");
}

TEST(MultipartForm, FileNameCannotInjectHeaders) {
  TempDir dir;
  // The double quotes and CR LF in the file and field names come out percent-encoded, so they
  // cannot close the quoted value or start a header. The .gif ending still selects image/gif.
  std::string file = dir.write("in\"jected\r\nContent-Type: text-html\r\nX.gif", "GIF89a");
  TMultipartForm form;
  form.AddFile("up\"load", file);
  const std::string& body = form.GetCompletedStream().Data();
  auto parts = SplitMultipart(body, form.Boundary());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].headers,
            "Content-Disposition: form-data; name=\"up%22load\"; "
            "filename=\"in%22jected%0D%0AContent-Type: text-html%0D%0AX.gif\"\r\n"
            "Content-Type: image/gif");
  EXPECT_EQ(parts[0].body, "GIF89a");
}

TEST(MultipartForm, UnreadableFileRaisesAndAddsNothing) {
  // A file that exists but whose bytes cannot be read: /proc/self/mem fails at offset 0,
  // for root too.
  TMultipartForm form;
  form.Add("a", "1");
  // The failed read throws EFOpenError and leaves part a as the body's only part.
  EXPECT_THROW(form.AddFile("f", "/proc/self/mem"), EFOpenError);
  auto parts = SplitMultipart(form.GetCompletedStream().Data(), form.Boundary());
  EXPECT_EQ(parts.size(), 1u);
}
