/*
 * Checks htmlref::ScanRef on texts that each start with '&' at offset 0: the length comes back
 * through the out pointer, and the returned TRefScan gives the kind, number, name and whether a
 * ';' closed it. When the text is not a valid reference, the kind is kText and the length covers
 * only what was read before the scan gave up, as 2 for "&#-5;" and 1 for "& b".
 */
#include "platform/HtmlRefs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using htmlref::TRefScan;

// Where a reference ends and what it names, from the '&' at the start of the text.
TEST(HtmlRefs, ScanReadsAReferenceAsBrowsersDo) {
  struct Case {
    const char* text;
    // Counts from the '&' and includes the ';' when one ends the reference, so "&amp;x" gives 5
    // and "&amp x" gives 4.
    std::size_t len;  // from the '&'
    TRefScan::Kind kind;
    unsigned long number;
    const char* name;
    bool semicolon;
  } const cases[] = {
      {"&amp;x", 5, TRefScan::kName, 0, "amp", true},
      {"&amp x", 4, TRefScan::kName, 0, "amp", false},
      {"&lt=b", 3, TRefScan::kName, 0, "lt", false},
      {"&hellip;", 8, TRefScan::kName, 0, "hellip", true},
      {"&abcdefgh;", 8, TRefScan::kText, 0, "", false},  // one letter more than a name may have
      {"&#65;", 5, TRefScan::kDecimal, 65, "", true},
      {"&#065a", 5, TRefScan::kDecimal, 65, "", false},
      {"&#1114111;", 10, TRefScan::kDecimal, 1114111, "", true},
      {"&#9999999;", 10, TRefScan::kDecimal, 9999999, "", true},
      {"&#12345678;", 10, TRefScan::kText, 0, "", false},  // one digit more than a number may have
      {"&#x3A9;", 7, TRefScan::kHex, 0x3A9, "", true},
      {"&#X10FFFF", 9, TRefScan::kHex, 0x10FFFF, "", false},
      {"&#x1234567;", 10, TRefScan::kText, 0, "", false},
      {"&#x;", 3, TRefScan::kText, 0, "", false},
      {"&#;", 3, TRefScan::kText, 0, "", false},
      {"&#-5;", 2, TRefScan::kText, 0, "", false},
      {"&;", 2, TRefScan::kText, 0, "", false},
      {"& b", 1, TRefScan::kText, 0, "", false},
      {"&", 1, TRefScan::kText, 0, "", false},
      {"&#", 2, TRefScan::kText, 0, "", false},
      {"&#12", 4, TRefScan::kDecimal, 12, "", false},
  };
  // One table row per text, each scanned from offset 0 with its own len.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at 0 so that a scan which never writes the length fails the check, unless 0 was
    // expected.
    std::size_t len = 0;
    const TRefScan scan = htmlref::ScanRef(c.text, 0, &len);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(scan.Result(), c.kind);
    // Number is checked only for numeric kinds and Name only for kName, so the 0 and "" in other
    // rows are never compared.
    if (c.kind == TRefScan::kDecimal || c.kind == TRefScan::kHex) {
      EXPECT_EQ(scan.Number(), c.number);
    }
    if (c.kind == TRefScan::kName) {
      EXPECT_EQ(scan.Name(), c.name);
    }
    // Checked for every row, so a case that failed gives false here as well as the kText kind.
    EXPECT_EQ(scan.Semicolon(), c.semicolon);
  }
}

}  // namespace
