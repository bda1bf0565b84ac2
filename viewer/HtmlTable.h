#pragma once
// Tables: rows of cells with spans, percentage and pixel widths, captions and borders.

#include <memory>
#include <vector>

#include "viewer/HtmlSections.h"

// Column arrays hold this many entries; a wider table fails with "Table has too many Columns".
constexpr int MaxCols = 200;

class TCellObj {
 public:
  TCellObj(TSectionList* Master, AlignmentType AVAlign, const TAttributeList* Attr);
  TCellObj(TSectionList* Master, const TAttributeList& Attr, AlignmentType AVAlign);
  // A placeholder standing for a column or row covered by a spanning cell.
  static std::unique_ptr<TCellObj> Placeholder(TSectionList* Master, int ARowSpan);

  int ColSpan = 1, RowSpan = 1;
  int Wd = 0, Ht = 0, VSize = 0, SpecHt = 0, YIndent = 0;
  AlignmentType VAlign = AMiddle;
  int WidthAttr = 0;
  bool AsPercent = false;
  std::unique_ptr<TCell> Cell;

  bool IsPlaceholder() const { return ColSpan == 0; }
};

class TCellList {
 public:
  std::vector<std::unique_ptr<TCellObj>> Cells;  // entries may be null
  int RowHeight = 0;
  int RowSpanHeight = 0;
  bool BkGnd = false;
  gdi::TColor BkColor = gdi::clWhite;

  int Count() const { return static_cast<int>(Cells.size()); }
  TCellObj* operator[](int I) const { return Cells[static_cast<std::size_t>(I)].get(); }
  void Add(std::unique_ptr<TCellObj> C) { Cells.push_back(std::move(C)); }
  void Add(TCellObj* C) { Cells.push_back(std::unique_ptr<TCellObj>(C)); }
  void DoAttributes(const TAttributeList& Attr);
  void InitializeRow();
};

class ThtmlTable : public TSectionBase {
 public:
  ThtmlTable(TSectionList* Master, int ALevel, TCell* ACell, JustifyType AJustify,
             const TAttributeList& Attr);
  ~ThtmlTable() override;

  std::vector<std::unique_ptr<TCellList>> Rows;
  std::unique_ptr<TCellObj> Caption;
  bool ListsProcessed = false;
  bool Border = false;
  bool TopCaption = true;
  int Indent = 0, CaptionIndent = 0;
  JustifyType Justify = JustifyType::NoJustify;
  bool Float = false;
  int NumCols = 0;
  int TableWidth = 0, CaptionWidth = 0;
  int WidthAttr = 0;
  bool AsPercent = false;
  int HeightAttr = 0;
  bool HtAsPercent = false;
  bool UseAbsolute = false;
  int CaptionHeight = 0, TableHeight = 0;
  int CellPadding = 1, CellSpacing = 2;
  int CaptionMinWidth = 0;
  std::vector<int> Widths;    // final column widths
  std::vector<int> Percents;  // column percentages in tenths
  int HSpace = 5, VSpace = 0;
  int Level = 0;
  int DrawX = 0, DrawY = 0;
  bool BkGnd = false, BdrOn = false;
  gdi::TColor BkColor = gdi::clWhite, BdrColor = gdi::clBlack;
  TCell* MyCell;
  // Set when the table was too wide or too deep to lay out; it then shows nothing.
  bool Failed = false;

  void AddRow(std::unique_ptr<TCellList> Row) { Rows.push_back(std::move(Row)); }

  void CopyToClipboard() override;
  int DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                int& Curs) override;
  int Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, IndentManager& IMgr, int X,
           int Y) override;
  bool GetURL(gdi::ICanvas& Canvas, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
              TFormControlObj*& FormControl) override;
  bool PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY) override;
  int FindCursor(gdi::ICanvas& Canvas, int X, int Y, int& XR, int& YR, int& CaretHt,
                 TCell*& SCell, bool& Intext) override;
  int FindString(int From, std::string_view PC, bool MatchCase) override;
  int FindSourcePos(int DocPos) override;
  int FindDocPos(int SourcePos, bool Prev) override;
  bool CursorToXY(gdi::ICanvas& Canvas, int Cursor, int& X, int& Y) override;
  bool GetChAtPos(int Pos, char& Ch, TSectionBase*& Obj) override;
  void UpdateFonts() override;
  void MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max) override;
  void Shift(int DY, int DC) override;

  // Placeholders for spans; raises EProcessError for too many columns.
  void AddDummyCells();

 private:
  void GetWidths(gdi::ICanvas& Canvas, int& TotalMinWidth, int& TotalMaxWidth,
                 std::vector<int>& MinWidths, std::vector<int>& MaxWidths, int TheWidth);
  void GetMinMaxAbs(gdi::ICanvas& Canvas, int& TotalMinWidth, int& TotalMaxWidth,
                    std::vector<int>& MinWidths, std::vector<int>& MaxWidths);
  void GetWidthsAbs(gdi::ICanvas& Canvas, int TablWidth, bool Specified);
  // Lays out every cell of Row spanning Span rows at its columns' width, at the top; the
  // tallest content (or HEIGHT) among them.
  int DrawLogic1(gdi::ICanvas& Canvas, int Row, int Span);
  // The phases of DrawLogic.
  // Widths, TableWidth and CaptionWidth: the columns share NewWidth (the table less its
  // cell spacing).
  void LayoutColumns(gdi::ICanvas& Canvas, int NewWidth);
  // Every row's height: each cell laid out once, spans over rows shared out.
  std::vector<int> RowHeights(gdi::ICanvas& Canvas);
  // The caption laid out at Y; its height.
  int LayoutCaption(gdi::ICanvas& Canvas, int Y, int& Curs);
  // The rows' total height that HEIGHT asks for, in pixels (0 for none).
  int HeightWanted() const;
  // Row heights stored, cells given their height, moved to their rows (from RowTop down,
  // aligned vertically) and numbered from Curs.
  void PlaceCells(const std::vector<int>& RowH, long long RowTop, int& Curs);
  // CaptionIndent and Indent from the alignment within Avail.
  void PlaceAcross(IndentManager& IMgr, int Avail);
  int CaptionMinMax(gdi::ICanvas& Canvas);
  // The cell entry at a point (X relative to the document, Y to the table top); the
  // point's offsets within the cell's content are returned.
  TCellObj* CellAt(int X, int Y, int& CellX, int& CellTop) const;
  bool InCaption(int X, int Y, int& CapTop) const;
  template <class F>
  bool ForEachCell(F&& Fn, bool Backwards = false);
  // Calls Fn(Cell, Col, Span, Min, Max) for every real cell, narrowest spans first; Min and
  // Max are the cell's own widths with padding and spacing added.
  template <class F>
  void ForEachCellBySpan(gdi::ICanvas& Canvas, F&& Fn);
};
