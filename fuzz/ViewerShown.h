#pragma once
// What the viewer shows of a page, for the fuzz targets that compare two pages as a reader sees
// them: its characters (those outside the code page as "&#N;"), pictures as "<img FILE>" by
// the file name of their address (or left out without Pictures), a blank after each section.
#include <string>

#include "viewer/HtmlBlocks.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

inline void AppendShown(const TCell& Cell, std::string& Out, bool Pictures = true) {
  for (const auto& Sec : Cell.Sections) {
    if (const auto* T = dynamic_cast<const ThtmlTable*>(Sec.get())) {
      if (T->Caption && T->Caption->Cell) AppendShown(*T->Caption->Cell, Out, Pictures);
      for (const auto& Row : T->Rows)
        if (Row)
          for (const auto& Cl : Row->Cells)
            if (Cl && !Cl->IsPlaceholder() && Cl->Cell) AppendShown(*Cl->Cell, Out, Pictures);
    } else if (const auto* S = dynamic_cast<const TSection*>(Sec.get())) {
      for (int K = 0; K < S->Len; ++K) {
        const char C = S->Buff[static_cast<std::size_t>(K)];
        if (IsImageChar(C)) {
          const TImageObj* I = S->Images.FindImage(K);
          const std::string Source = I ? I->Source : std::string();
          if (Pictures) Out += "<img " + Source.substr(Source.find_last_of("/\\") + 1) + ">";
        } else if (const auto W = S->Wide.find(K); W != S->Wide.end()) {
          Out += "&#" + std::to_string(static_cast<unsigned long>(W->second)) + ";";
        } else {
          Out += C;
        }
      }
    }
    Out += ' ';
  }
}
