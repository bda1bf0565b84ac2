#pragma once
// Scrolling arithmetic of THtmlPane: which scroll bars show, and how far one tick of
// automatic scrolling goes. The control's scrolling itself (layout, the bars, reading
// positions, the scroll timer) is in HtmlPaneScroll.cpp.

enum TScrollStyle { ssNone = 0, ssHorizontal = 1, ssVertical = 2, ssBoth = 3 };

constexpr int MaxHScroll = 6000;
// Middle-button scrolling starts once the mouse is this far from where it was pressed.
constexpr int ScrollGap = 20;

struct TScrollBarChoice {
  bool VBar = false;    // the vertical bar scrolls
  bool HBar = false;    // the horizontal bar shows
  bool VShown = false;  // the vertical bar shows (it may show disabled)
};

// The bars for a control of Width x Height, Border2 being its two borders together, with
// bars BarWidth wide, showing content of ContentWidth x ContentHeight. AlwaysV shows the
// vertical bar even when there is nothing to scroll.
TScrollBarChoice ChooseScrollBars(TScrollStyle Style, bool AlwaysV, int Width, int Height,
                                  int Border2, int BarWidth, int ContentWidth, int ContentHeight);

// One tick of automatic scrolling, in pixels (negative: up). Middle: the middle button is
// held, the mouse at Y and pressed at MiddleY; otherwise a selection is dragged past the
// edge of a panel PanelHeight high. Farther away scrolls faster.
int AutoScrollStep(bool Middle, int Y, int MiddleY, int PanelHeight);
