#pragma once
// The viewer with its wheel handler open to replacement (the smiley list uses it).

#include "viewer/HtmlPane.h"

class THtmlPaneEx : public THtmlPane {
 public:
  using THtmlPane::THtmlPane;
  using THtmlPane::OnMouseWheel;
};
