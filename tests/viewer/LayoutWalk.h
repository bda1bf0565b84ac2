#pragma once
// Walking a laid-out document and a textual snapshot of what layout decided, shared by the
// layout tests and the viewer's fuzz target (so no test framework here).
#include <functional>
#include <sstream>
#include <string>

#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

namespace fixtures {

// Every section of the cell, tables' captions and cells included, in document order.
inline void ForEachSection(TCell& C, const std::function<void(TSectionBase&)>& Fn) {
  for (auto& S : C.Sections) {
    Fn(*S);
    // A failed table shows nothing and is not laid out.
    if (auto* T = dynamic_cast<ThtmlTable*>(S.get()); T && !T->Failed) {
      if (T->Caption && T->Caption->Cell) ForEachSection(*T->Caption->Cell, Fn);
      for (auto& Row : T->Rows)
        if (Row)
          for (auto& Cl : Row->Cells)
            if (Cl && !Cl->IsPlaceholder() && Cl->Cell) ForEachSection(*Cl->Cell, Fn);
    }
  }
}

// A textual snapshot of everything layout decides.
inline std::string LayoutSnapshot(TCell& Doc) {
  std::ostringstream O;
  ForEachSection(Doc, [&O](TSectionBase& B) {
    O << "S y" << B.YValue << " h" << B.SectionHeight << " d" << B.DrawHeight << " c" << B.StartCurs
      << " l" << B.Len;
    if (auto* S = dynamic_cast<TSection*>(&B))
      for (const LineRec& L : S->Lines)
        O << " [" << L.Start << "," << L.Ln << "," << L.LineHt << "," << L.SpaceBefore << ","
          << L.SpaceAfter << "," << L.LineIndent << "]";
    if (auto* T = dynamic_cast<ThtmlTable*>(&B)) {
      O << " w" << T->TableWidth << " i" << T->Indent << " cols";
      for (int W : T->Widths) O << " " << W;
    }
    O << "\n";
  });
  return O.str();
}

}  // namespace fixtures
