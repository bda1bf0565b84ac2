#pragma once
// Private to the units of THtmlPane (HtmlPane, HtmlPaneHistory, HtmlPaneScroll,
// HtmlPaneInput): the helpers they share. Nothing outside the control includes this.

#include <QtGlobal>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Cp1251.h"
#include "platform/Guard.h"
#include "viewer/HtmlSections.h"
#include "viewer/HtmlTable.h"

namespace htmlpane {

// Runs a step on scope exit, also when an exception passes.
template <class F>
class TFinally {
 public:
  explicit TFinally(F Fn) : fFn(std::move(Fn)) {}
  ~TFinally() { fFn(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F fFn;
};

// Every picture of a cell, tables and captions included.
template <class F>
void ForEachImage(TCell& Cell, F&& Fn) {
  for (auto& S : Cell.Sections) {
    if (auto* T = dynamic_cast<TSection*>(S.get())) {
      for (auto& I : T->Images.Items) Fn(I.get());
    } else if (auto* Tb = dynamic_cast<ThtmlTable*>(S.get())) {
      if (Tb->Caption && Tb->Caption->Cell) ForEachImage(*Tb->Caption->Cell, Fn);
      for (auto& R : Tb->Rows)
        if (R)
          for (auto& C : R->Cells)
            if (C && C->Cell) ForEachImage(*C->Cell, Fn);
    }
  }
}

// A name with a scheme (a web or mail address) is no file of ours.
inline bool HasScheme(std::string_view S) {
  if (S.find("://") != std::string_view::npos) return true;
  std::string L = cp1251::lowerStr(S.substr(0, 7));
  return L.rfind("mailto:", 0) == 0 || L.rfind("news:", 0) == 0 || L.rfind("ftp:", 0) == 0;
}

}  // namespace htmlpane
