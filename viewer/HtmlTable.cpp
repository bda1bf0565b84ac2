/*
 * Lays out and draws an HTML table made of cells with optional column and row spans, plus a
 * caption. The constructors read TABLE and TD attributes into fields. AddDummyCells then runs once
 * and turns the ragged rows into a grid, using null entries and placeholder cells for the slots
 * that spans cover. MinMaxWidth reports width bounds to the enclosing layout; DrawLogic fixes
 * column widths and row heights and shifts each cell into place; Draw and the hit-test and search
 * methods then rely on Widths, RowHeight, Wd and Ht, so DrawLogic must run first. Every walk into
 * cells goes through a shared thread-local depth counter, which turns over-deep nesting into an
 * empty table.
 */
#include "viewer/HtmlTable.h"

#include <algorithm>

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "viewer/TableLayout.h"

namespace {

// Tables nest through their cells; every walk that descends into cells counts the depth
// here, and a table found deeper than MaxNestingDepth is treated as empty.
thread_local int gTableDepth = 0;

// RAII counter for the nesting depth: the constructor raises gTableDepth and the destructor lowers
// it, so every early return unwinds the count. TooDeep compares after the increment, so the
// outermost table sees depth 1.
class TDepthGuard {
 public:
  TDepthGuard() { ++gTableDepth; }
  ~TDepthGuard() { --gTableDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
  bool TooDeep() const { return gTableDepth > MaxNestingDepth; }
};

// Pixel attributes are forced into 0..MaxAttrPixels, so a negative value becomes 0.
int ClampPixels(int V) { return std::clamp(V, 0, MaxAttrPixels); }

}  // namespace

// ---------------------------------------------------------------- cells and rows

TCellObj::TCellObj(TSectionList* Master, AlignmentType AVAlign, const TAttributeList* Attr)
    : VAlign(AVAlign), Cell(std::make_unique<TCell>(Master)) {
  // A null list, as Placeholder and the caption pass, leaves every field at its default.
  if (!Attr) return;
  for (int I = 0; I < Attr->Count(); ++I) {
    const TAttribute& A = *(*Attr)[I];
    switch (A.Which) {
      case WidthSy:
        // Percent widths are kept in tenths of a percent, so WIDTH=50% becomes 500; a percent
        // outside 1..100 is ignored. A pixel width counts only when positive.
        if (A.Percent) {
          if (A.Value >= 1 && A.Value <= 100) {
            WidthAttr = A.Value * 10;
            AsPercent = true;
          }
        } else if (A.Value > 0) {
          WidthAttr = ClampPixels(A.Value);
        }
        break;
      case HeightSy: SpecHt = ClampPixels(A.Value); break;
      // Spans beyond the column limit fail the table anyway; keep them from
      // allocating placeholders on the way.
      case ColSpanSy:
        if (A.Value > 1) ColSpan = std::min(A.Value, MaxCols + 1);
        break;
      case RowSpanSy:
        // The row span is only capped loosely here; AddDummyCells later trims it to the rows that
        // actually follow.
        if (A.Value > 1) RowSpan = std::min(A.Value, 1000000);
        break;
      // BkGnd records whether the text parsed as a colour; BkColor changes only when it does.
      case BGColorSy: Cell->BkGnd = GetColor(A.Name, Cell->BkColor); break;
      default: break;
    }
  }
}

TCellObj::TCellObj(TSectionList* Master, const TAttributeList& Attr, AlignmentType AVAlign)
    : TCellObj(Master, AVAlign, &Attr) {}

// A placeholder has ColSpan 0. Its RowSpan is 0 when it fills a slot covered from the row above,
// and it keeps the spanning cell's RowSpan when it fills columns covered by a cell that also spans
// rows; the span-trimming pass in AddDummyCells tells the two apart.
std::unique_ptr<TCellObj> TCellObj::Placeholder(TSectionList* Master, int ARowSpan) {
  auto C = std::make_unique<TCellObj>(Master, ATop, nullptr);
  C->ColSpan = 0;
  C->RowSpan = ARowSpan;
  return C;
}

// Only the row's BGCOLOR is read; BkGnd is false when the text is not a colour.
void TCellList::DoAttributes(const TAttributeList& Attr) {
  if (const TAttribute* A = Attr.Find(BGColorSy)) BkGnd = GetColor(A->Name, BkColor);
}

// The row colour is given only to real cells without their own colour. Because AddDummyCells calls
// this before it applies the table colour, a row colour wins over the table colour.
void TCellList::InitializeRow() {
  if (!BkGnd) return;
  for (auto& C : Cells)
    if (C && !C->IsPlaceholder() && !C->Cell->BkGnd) {
      C->Cell->BkGnd = true;
      C->Cell->BkColor = BkColor;
    }
}

// ---------------------------------------------------------------- table

ThtmlTable::ThtmlTable(TSectionList* Master, int ALevel, TCell* ACell, JustifyType AJustify,
                       const TAttributeList& Attr)
    : TSectionBase(Master), Justify(AJustify), Level(ALevel), MyCell(ACell) {
  // The caption cell always exists, even when it is empty, so later code dereferences Caption
  // without checking it.
  Caption = std::make_unique<TCellObj>(Master, ATop, nullptr);
  for (int I = 0; I < Attr.Count(); ++I) {
    const TAttribute& A = *Attr[I];
    switch (A.Which) {
      case BorderSy: Border = A.Value > 0; break;
      // Negative padding or spacing is ignored; larger values are capped at 50 and 40 pixels.
      case CellPaddingSy:
        if (A.Value >= 0) CellPadding = std::min(A.Value, 50);
        break;
      case CellSpacingSy:
        if (A.Value >= 0) CellSpacing = std::min(A.Value, 40);
        break;
      case WidthSy:
        if (A.Percent) {
          if (A.Value >= 1 && A.Value <= 100) {
            WidthAttr = A.Value * 10;
            AsPercent = true;
          }
        } else {
          WidthAttr = ClampPixels(A.Value);
        }
        break;
      case HeightSy:
        // A percent HEIGHT is honoured only when the enclosing cell is the master list itself, up
        // to 110%. In any other case the number is taken as pixels, even when it was written with
        // a percent sign.
        if (A.Percent && ACell != nullptr && ACell == Master) {
          if (A.Value >= 1 && A.Value <= 110) {
            HeightAttr = A.Value * 10;
            HtAsPercent = true;
          }
        } else {
          HeightAttr = ClampPixels(A.Value);
        }
        break;
      // The value is clamped to ±1000 first so that std::abs cannot overflow, then capped (40 for
      // HSPACE, 200 for VSPACE).
      case HSpaceSy: HSpace = std::min(40, std::abs(std::clamp(A.Value, -1000, 1000))); break;
      case VSpaceSy: VSpace = std::min(200, std::abs(std::clamp(A.Value, -1000, 1000))); break;
      // LEFT and RIGHT make the table float so that text flows beside it; CENTER only moves it.
      case AlignSy:
        if (cp1251::sameText(A.Name, "CENTER")) {
          Justify = JustifyType::Centered;
        } else if (cp1251::sameText(A.Name, "LEFT")) {
          Justify = JustifyType::Left;
          Float = true;
        } else if (cp1251::sameText(A.Name, "RIGHT")) {
          Justify = JustifyType::Right;
          Float = true;
        }
        break;
      case BGColorSy: BkGnd = GetColor(A.Name, BkColor); break;
      case BorderColorSy: BdrOn = GetColor(A.Name, BdrColor); break;
      default: break;
    }
  }
  // The two extra pixels of spacing make room for the raised cell edges that Draw paints when
  // Border is set.
  if (Border) CellSpacing += 2;
}

ThtmlTable::~ThtmlTable() {
  // Tear nested tables down one level at a time so that a deep nest cannot exhaust
  // the stack through recursive destructors.
  std::vector<std::unique_ptr<TSectionBase>> Pending;
  // Moves every nested table section out of each cell and out of the caption into Pending. Each
  // popped table is harvested before it dies, so it never holds a nested table when its own
  // destructor runs. Sections that are not tables are destroyed normally.
  auto Harvest = [&Pending](ThtmlTable& T) {
    auto TakeFrom = [&Pending](TCell& C) {
      for (auto& S : C.Sections)
        if (dynamic_cast<ThtmlTable*>(S.get())) Pending.push_back(std::move(S));
    };
    for (auto& Row : T.Rows)
      for (auto& C : Row->Cells)
        if (C) TakeFrom(*C->Cell);
    if (T.Caption) TakeFrom(*T.Caption->Cell);
  };
  Harvest(*this);
  while (!Pending.empty()) {
    std::unique_ptr<TSectionBase> S = std::move(Pending.back());
    Pending.pop_back();
    if (auto* T = dynamic_cast<ThtmlTable*>(S.get())) Harvest(*T);
  }
}

// Runs only once, guarded by ListsProcessed. It throws EProcessError when a row would exceed
// MaxCols; both callers catch this and mark the table Failed. The first pass expands column spans,
// the second inserts row-span placeholders, and the third trims column spans that would overlap.
void ThtmlTable::AddDummyCells() {
  if (ListsProcessed) return;
  auto TooMany = [] { throw EProcessError("Table has too many Columns"); };
  // With no colour of its own, the table takes the background of the cell that encloses it.
  if (!BkGnd && MyCell && MyCell->BkGnd) {
    BkGnd = true;
    BkColor = MyCell->BkColor;
  }
  TSectionList* Master = ParentSectionList;
  NumCols = 0;
  for (auto& Row : Rows) {
    Row->InitializeRow();
    // The loop walks backwards so that inserting after column C does not move any column that is
    // still to be visited.
    for (int C = Row->Count() - 1; C >= 0; --C) {
      TCellObj* Cl = (*Row)[C];
      if (!Cl || Cl->IsPlaceholder()) continue;
      // Any cell with a pixel width switches the whole table to the absolute width algorithm,
      // provided the table has no WIDTH.
      if (Cl->WidthAttr > 0 && !Cl->AsPercent) UseAbsolute = true;
      if (BkGnd && !Cl->Cell->BkGnd) {
        Cl->Cell->BkGnd = true;
        Cl->Cell->BkColor = BkColor;
      }
      // Example: ColSpan 3 with RowSpan 1 inserts two null entries after the cell. With RowSpan 2
      // it inserts two placeholders that carry RowSpan 2, so the row-span pass also carries those
      // columns down into the next row.
      if (Cl->ColSpan > 1) {
        // The limit is checked before inserting, so an oversized span never allocates its filler
        // entries.
        if (Row->Count() + Cl->ColSpan - 1 > MaxCols) TooMany();
        std::vector<std::unique_ptr<TCellObj>> Ins;
        for (int K = 1; K < Cl->ColSpan; ++K)
          Ins.push_back(Cl->RowSpan > 1 ? TCellObj::Placeholder(Master, Cl->RowSpan) : nullptr);
        Row->Cells.insert(Row->Cells.begin() + C + 1, std::make_move_iterator(Ins.begin()),
                          std::make_move_iterator(Ins.end()));
      }
    }
    if (Row->Count() > MaxCols) TooMany();
    NumCols = std::max(NumCols, Row->Count());
  }
  const int NRows = static_cast<int>(Rows.size());
  // Rows grow while placeholders go in, so the column bound is taken afresh.
  auto Widest = [this] {
    int W = 0;
    for (auto& Row : Rows) W = std::max(W, Row->Count());
    return W;
  };
  // For a cell at (R, C) with RowSpan n, rows R+1 through R+n-1 each get a RowSpan-0 placeholder
  // inserted at column C. A row shorter than C is first padded with placeholders. The filler
  // placeholders added in the first pass are handled here too, so their columns are covered as
  // well.
  for (int C = 0; C < Widest(); ++C)
    for (int R = 0; R < NRows; ++R) {
      TCellList& Row = *Rows[static_cast<std::size_t>(R)];
      if (C >= Row.Count()) continue;
      TCellObj* Cl = Row[C];
      if (!Cl || Cl->RowSpan <= 1) continue;
      // Example: RowSpan 5 in row 2 of a 4-row table is trimmed to 2.
      Cl->RowSpan = std::min(Cl->RowSpan, NRows - R);
      for (int RR = R + 1; RR < R + Cl->RowSpan; ++RR) {
        TCellList& Next = *Rows[static_cast<std::size_t>(RR)];
        while (Next.Count() < C) Next.Add(TCellObj::Placeholder(Master, 0));
        Next.Cells.insert(Next.Cells.begin() + C, TCellObj::Placeholder(Master, 0));
        if (Next.Count() > MaxCols) TooMany();
      }
    }
  // Rows may have grown during the row-span pass, so the column count is computed again before the
  // final limit check.
  NumCols = 0;
  for (auto& Row : Rows) NumCols = std::max(NumCols, Row->Count());
  if (NumCols > MaxCols) TooMany();
  // A cell spans only the entries its own span left free: where a cell spanning rows
  // from above holds a column, a colspan from the left stops short of it, so cells
  // never overlap.
  for (auto& Row : Rows)
    for (int C = 0; C < Row->Count(); ++C) {
      TCellObj* Cl = (*Row)[C];
      if (!Cl || Cl->IsPlaceholder()) continue;
      // The span grows over null slots and over placeholders that carry a row span, which are the
      // filler of this cell's own column span. It stops at a real cell or at a RowSpan-0
      // placeholder. Example: ColSpan 3 whose second slot is held from above ends up with ColSpan
      // 1.
      int Span = 1;
      while (Span < Cl->ColSpan && C + Span < Row->Count()) {
        TCellObj* E = (*Row)[C + Span];
        if (E && !(E->IsPlaceholder() && E->RowSpan != 0)) break;
        ++Span;
      }
      Cl->ColSpan = Span;
    }
  // Widths and Percents are sized to the final column count; layout fills them in.
  Widths.assign(static_cast<std::size_t>(NumCols), 0);
  Percents.assign(static_cast<std::size_t>(NumCols), 0);
  ListsProcessed = true;
}

// Visits the caption and the real cells in row-major order, with the caption before the cells when
// TopCaption is set and after them otherwise. It stops at the first call that returns true and
// then returns true itself. Backwards mode reverses the cells and always puts the caption last.
template <class F>
bool ThtmlTable::ForEachCell(F&& Fn, bool Backwards) {
  std::vector<TCell*> Order;
  if (TopCaption) Order.push_back(Caption->Cell.get());
  for (auto& Row : Rows)
    for (auto& C : Row->Cells)
      if (C && !C->IsPlaceholder()) Order.push_back(C->Cell.get());
  if (!TopCaption) Order.push_back(Caption->Cell.get());
  if (Backwards) {
    // Cells from the last backwards, then the caption.
    std::vector<TCell*> B;
    for (auto& Row : Rows)
      for (auto& C : Row->Cells)
        if (C && !C->IsPlaceholder()) B.push_back(C->Cell.get());
    std::reverse(B.begin(), B.end());
    B.push_back(Caption->Cell.get());
    Order = std::move(B);
  }
  for (TCell* C : Order)
    if (Fn(*C)) return true;
  return false;
}

// Cells are taken by increasing column span, so single-column cells set the column sizes before
// wider cells spread over them. The loop ends after a pass that finds no cell wider than the
// current span. Min and Max include padding on both sides plus one spacing, summed in long long
// and clamped.
template <class F>
void ThtmlTable::ForEachCellBySpan(gdi::ICanvas& Canvas, F&& Fn) {
  const int Addon = 2 * CellPadding + CellSpacing;
  for (int Span = 1;; ++Span) {
    bool More = false;
    for (auto& Row : Rows)
      for (int J = 0; J < Row->Count(); ++J) {
        TCellObj* C = (*Row)[J];
        if (!C || C->IsPlaceholder()) continue;
        if (C->ColSpan > Span) More = true;
        if (C->ColSpan != Span) continue;
        int Min, Max;
        C->Cell->MinMaxWidth(Canvas, Min, Max);
        Fn(*C, J, Span, ClampInt(static_cast<long long>(Min) + Addon),
           ClampInt(static_cast<long long>(Max) + Addon));
      }
    if (!More) break;
  }
}

namespace {

int& At(std::vector<int>& V, int K) { return V[static_cast<std::size_t>(K)]; }

}  // namespace

// PC is the cell's share of the width in tenths of a percent. A pixel width becomes a share of
// TheWidth, so 200 of 800 gives 250. When TheWidth is 0, pixel widths yield no percent.
void ThtmlTable::GetWidths(gdi::ICanvas& Canvas, int& TotalMinWidth, int& TotalMaxWidth,
                           std::vector<int>& MinWidths, std::vector<int>& MaxWidths, int TheWidth) {
  MinWidths.assign(static_cast<std::size_t>(NumCols), 0);
  MaxWidths.assign(static_cast<std::size_t>(NumCols), 0);
  Percents.assign(static_cast<std::size_t>(NumCols), 0);
  ForEachCellBySpan(Canvas, [&](TCellObj& C, int J, int Span, int Min, int Max) {
    int PC = 0;
    if (C.AsPercent) PC = C.WidthAttr;
    else if (C.WidthAttr > 0 && TheWidth > 0) PC = std::min(1000, MulDivL(C.WidthAttr, 1000, TheWidth));
    if (Span == 1) {
      At(MinWidths, J) = std::max(At(MinWidths, J), Min);
      At(MaxWidths, J) = std::max(At(MaxWidths, J), Max);
      At(Percents, J) = std::max(At(Percents, J), PC);
      return;
    }
    // A cell that spans columns hands its bounds and percent to the columns J up to J+Span, cut
    // off at NumCols.
    tablelayout::SpreadSpanByPercent(MinWidths, MaxWidths, Percents, J, std::min(J + Span, NumCols),
                                     Min, Max, PC);
  });
  TotalMinWidth = tablelayout::ClampedSum(MinWidths);
  TotalMaxWidth = tablelayout::ClampedSum(MaxWidths);
}

// Absolute mode: a cell with a pixel width gets a min and a max that both equal the larger of its
// content min and its width plus Addon. Spanning cells spread min and max in proportion over their
// columns.
void ThtmlTable::GetMinMaxAbs(gdi::ICanvas& Canvas, int& TotalMinWidth, int& TotalMaxWidth,
                              std::vector<int>& MinWidths, std::vector<int>& MaxWidths) {
  const int Addon = 2 * CellPadding + CellSpacing;
  MinWidths.assign(static_cast<std::size_t>(NumCols), 0);
  MaxWidths.assign(static_cast<std::size_t>(NumCols), 0);
  ForEachCellBySpan(Canvas, [&](TCellObj& C, int J, int Span, int Min, int Max) {
    if (C.WidthAttr >= 1 && !C.AsPercent) {
      Min = std::max(Min, C.WidthAttr + Addon);
      Max = std::max(Min, C.WidthAttr + Addon);
    }
    if (Span == 1) {
      At(MinWidths, J) = std::max(At(MinWidths, J), Min);
      At(MaxWidths, J) = std::max(At(MaxWidths, J), Max);
      return;
    }
    int Last = std::min(J + Span, NumCols);
    tablelayout::SpreadSpanInProportion(MinWidths, J, Last, Min);
    tablelayout::SpreadSpanInProportion(MaxWidths, J, Last, Max);
  });
  TotalMinWidth = tablelayout::ClampedSum(MinWidths);
  TotalMaxWidth = tablelayout::ClampedSum(MaxWidths);
}

// Specified is passed on to AbsoluteWidths, and the result replaces Widths.
void ThtmlTable::GetWidthsAbs(gdi::ICanvas& Canvas, int TablWidth, bool Specified) {
  int TotalMin, TotalMax;
  std::vector<int> MinW, MaxW;
  GetMinMaxAbs(Canvas, TotalMin, TotalMax, MinW, MaxW);
  Widths = tablelayout::AbsoluteWidths(MinW, MaxW, TablWidth, Specified);
}

// Only the caption's minimum width counts; its maximum is discarded.
int ThtmlTable::CaptionMinMax(gdi::ICanvas& Canvas) {
  int Min = 0, Max = 0;
  Caption->Cell->MinMaxWidth(Canvas, Min, Max);
  return Min;
}

// A table that failed, or is nested too deeply, reports 0 and 0.
void ThtmlTable::MinMaxWidth(gdi::ICanvas& Canvas, int& Min, int& Max) {
  Min = Max = 0;
  TDepthGuard Guard;
  if (Guard.TooDeep()) Failed = true;
  if (Failed) return;
  try {
    AddDummyCells();
  } catch (const EProcessError&) {
    Failed = true;
    return;
  }
  int TotalMin, TotalMax;
  std::vector<int> MinW, MaxW;
  // The absolute algorithm runs only when some cell has a pixel width and the table has no WIDTH.
  // A percent-wide table passes 0 so that pixel cell widths are not turned into percents.
  if (UseAbsolute && WidthAttr == 0)
    GetMinMaxAbs(Canvas, TotalMin, TotalMax, MinW, MaxW);
  else
    GetWidths(Canvas, TotalMin, TotalMax, MinW, MaxW, AsPercent ? 0 : WidthAttr);
  // The column totals include one spacing per column, and the extra CellSpacing adds the spacing
  // at the far edge.
  Min = ClampInt(static_cast<long long>(TotalMin) + CellSpacing);
  Max = ClampInt(static_cast<long long>(TotalMax) + CellSpacing);
  // A pixel WIDTH acts as a floor for both bounds. The caption's minimum is also a floor.
  if (!AsPercent && WidthAttr > 0) {
    Min = std::max(Min, WidthAttr);
    Max = std::max(Max, WidthAttr);
  }
  CaptionMinWidth = CaptionMinMax(Canvas);
  Min = std::max(Min, CaptionMinWidth);
  Max = std::max(Max, CaptionMinWidth);
}

// Lays out only the cells of row Row whose row span, trimmed to the rows left, equals Span. It
// returns the tallest content height, or the cell's HEIGHT minus padding if that is larger.
// Example: columns 100 and 120, ColSpan 2, padding 2, spacing 4: Wd is 220 and the text width is
// 212.
int ThtmlTable::DrawLogic1(gdi::ICanvas& Canvas, int Row, int Span) {
  int Tallest = 0;
  TCellList& R = *Rows[static_cast<std::size_t>(Row)];
  for (int J = 0; J < R.Count(); ++J) {
    TCellObj* C = R[J];
    if (C && !C->IsPlaceholder() && std::min(C->RowSpan, static_cast<int>(Rows.size()) - Row) == Span) {
      long long Wd = 0;
      for (int K = J; K < J + C->ColSpan && K < NumCols; ++K) Wd += Widths[static_cast<std::size_t>(K)];
      C->Wd = ClampInt(Wd);
      int Curs = 0, SW = 0;
      int W = std::max(0, C->Wd - 2 * CellPadding - CellSpacing);
      // Laid out once at the top; PlaceCells moves it into place.
      C->VSize = C->Cell->DoLogic(Canvas, 0, W, SW, Curs);
      Tallest = std::max(Tallest, std::max(C->VSize, C->SpecHt - 2 * CellPadding));
    }
  }
  return Tallest;
}

// Layout runs in phases: column widths, row heights (spanning cells included), the top
// caption, stretching the rows to the table's HEIGHT, placing the cells, the bottom caption,
// then the table's place across the line.
int ThtmlTable::DrawLogic(gdi::ICanvas& Canvas, int Y, IndentManager& IMgr, int& MaxWidth,
                          int& Curs) {
  YValue = Y;
  StartCurs = Curs;
  Len = 0;
  SectionHeight = DrawHeight = 0;
  MaxWidth = 0;
  IMgr.SetLevel(Y, Level);
  TDepthGuard Guard;
  if (Guard.TooDeep()) Failed = true;
  if (!Failed) {
    try {
      AddDummyCells();
    } catch (const EProcessError&) {
      Failed = true;
    }
  }
  // A failed table takes no height and has no cursor length.
  if (Failed) return 0;

  const int Avail = IMgr.RightSide(Y) - IMgr.LeftIndent(Y);
  // Example: 600 pixels available and WIDTH=50% (500 tenths) gives 300.
  int W = WidthAttr == 0 ? Avail : AsPercent ? MulDivL(Avail, WidthAttr, 1000) : WidthAttr;
  // CellSpacing is subtracted because LayoutColumns adds it back into TableWidth; the result is
  // never less than 20.
  LayoutColumns(Canvas, std::max(W - CellSpacing, 20));
  std::vector<int> RowH = RowHeights(Canvas);

  // A floating table starts VSpace lower.
  const int TopY = Y + (Float ? VSpace : 0);
  CaptionHeight = TopCaption ? LayoutCaption(Canvas, TopY, Curs) : 0;
  const long long RowsSum = tablelayout::StretchRows(RowH, HeightWanted());
  PlaceCells(RowH, TopY + CaptionHeight, Curs);
  // TableHeight covers the rows and the bottom spacing only; the captions come on top of that.
  TableHeight = ClampInt(RowsSum + CellSpacing);
  long long SH = static_cast<long long>(CaptionHeight) + RowsSum + CellSpacing;
  if (!TopCaption) {
    CaptionHeight = LayoutCaption(Canvas, ClampInt(TopY + SH), Curs);
    SH += CaptionHeight;
  }
  SectionHeight = ClampInt(SH);

  PlaceAcross(IMgr, Avail);
  Len = Curs - StartCurs;
  MaxWidth = CaptionIndent + CaptionWidth;
  // A floating table registers its block with IMgr so that text flows beside it, and it returns 0
  // so the next section starts at the same Y. DrawHeight keeps the real height for Draw and for
  // hit tests.
  if (Float) {
    SectionHeight = ClampInt(static_cast<long long>(SectionHeight) + 2 * VSpace);
    IMgr.UpdateTable(YValue, CaptionWidth + HSpace + 1, SectionHeight, Justify);
    DrawHeight = SectionHeight;
    SectionHeight = 0;
    return 0;
  }
  DrawHeight = SectionHeight;
  return SectionHeight;
}

// TableWidth is CellSpacing plus the sum of the column widths. CaptionWidth is that width or the
// caption's minimum, whichever is larger.
void ThtmlTable::LayoutColumns(gdi::ICanvas& Canvas, int NewWidth) {
  if (UseAbsolute && WidthAttr == 0) {
    GetWidthsAbs(Canvas, NewWidth, false);
  } else {
    int TotalMin, TotalMax;
    std::vector<int> MinW, MaxW;
    GetWidths(Canvas, TotalMin, TotalMax, MinW, MaxW, NewWidth);
    Widths = tablelayout::ColumnWidths(MinW, MaxW, Percents, NewWidth, WidthAttr > 0);
  }
  long long TW = CellSpacing;
  for (int V : Widths) TW += V;
  TableWidth = ClampInt(TW);
  CaptionMinWidth = CaptionMinMax(Canvas);
  CaptionWidth = std::max(TableWidth, CaptionMinWidth);
}

std::vector<int> ThtmlTable::RowHeights(gdi::ICanvas& Canvas) {
  // Cells are laid out once at the top here; spans over more rows come after the shorter
  // ones, so they only add what the rows they cover still lack.
  const int NRows = static_cast<int>(Rows.size());
  std::vector<int> RowH(static_cast<std::size_t>(NRows), 0);
  const int Addon = 2 * CellPadding + CellSpacing;
  for (int Span = 1;; ++Span) {
    bool More = false;
    for (int R = 0; R < NRows; ++R) {
      for (auto& C : Rows[static_cast<std::size_t>(R)]->Cells)
        if (C && !C->IsPlaceholder() && C->RowSpan > Span) More = true;
      // A span that would run past the last row is skipped. Row heights come from single-row
      // cells; larger spans go through SpreadSpanHeight.
      if (R + Span > NRows) continue;
      int H = ClampInt(static_cast<long long>(DrawLogic1(Canvas, R, Span)) + Addon);
      if (Span == 1) RowH[static_cast<std::size_t>(R)] = H;
      else tablelayout::SpreadSpanHeight(RowH, R, Span, H);
    }
    if (!More) break;
  }
  return RowH;
}

// The caption is laid out at its final Y and consumes cursor positions from Curs.
int ThtmlTable::LayoutCaption(gdi::ICanvas& Canvas, int Y, int& Curs) {
  int SW = 0;
  return Caption->Cell->DoLogic(Canvas, Y, CaptionWidth, SW, Curs);
}

// A percent is taken of the parent's client height less both margins, the spacing and 3. Example:
// client 600, margin 10, spacing 4 gives 573; 50% (500) gives about 286. The result is clamped to
// 0..MaxAttrPixels.
int ThtmlTable::HeightWanted() const {
  int TH = HtAsPercent ? MulDivL(ParentSectionList ? ParentSectionList->ClientHeight -
                                                         2 * ParentSectionList->MarginHeight -
                                                         CellSpacing - 3
                                                   : 0,
                                 HeightAttr, 1000)
                       : HeightAttr;
  return std::clamp(TH, 0, MaxAttrPixels);
}

// A cell's height is the sum of the rows it spans. The remaining slack sets its vertical offset
// for MIDDLE or BOTTOM. Shift moves the cell from Y 0, where DrawLogic1 laid it out, to its row,
// and renumbers its cursor positions so that cells run on contiguously in row-major order.
void ThtmlTable::PlaceCells(const std::vector<int>& RowH, long long RowTop, int& Curs) {
  const int NRows = static_cast<int>(Rows.size());
  const int Addon = 2 * CellPadding + CellSpacing;
  for (int R = 0; R < NRows; ++R) {
    TCellList& Row = *Rows[static_cast<std::size_t>(R)];
    Row.RowHeight = RowH[static_cast<std::size_t>(R)];
    Row.RowSpanHeight = 0;
    for (auto& C : Row.Cells) {
      if (!C || C->IsPlaceholder()) continue;
      long long Ht = 0;
      for (int K = R; K < R + C->RowSpan && K < NRows; ++K) Ht += RowH[static_cast<std::size_t>(K)];
      C->Ht = ClampInt(Ht);
      Row.RowSpanHeight = std::max(Row.RowSpanHeight, C->Ht);
      int Slack = C->Ht - C->VSize - Addon;
      C->YIndent = C->VAlign == AMiddle ? Slack / 2 : C->VAlign == ABottom ? Slack : 0;
      int Target = ClampInt(RowTop + CellPadding + CellSpacing + C->YIndent);
      C->Cell->Shift(Target - C->Cell->YValue, Curs - C->Cell->StartCurs);
      Curs += C->Cell->Len;
    }
    RowTop += Row.RowHeight;
  }
}

// CaptionIndent places the caption block within the available width, relative to IMgr.LfEdge. The
// table is centred inside the caption block. Example: 600 available, caption 400, centred:
// CaptionIndent 100 plus the left indent.
void ThtmlTable::PlaceAcross(IndentManager& IMgr, int Avail) {
  int LI = IMgr.LeftIndent(YValue) - IMgr.LfEdge;
  CaptionIndent = 0;
  if (CaptionWidth < Avail) {
    if (Justify == JustifyType::Centered) CaptionIndent = (Avail - CaptionWidth) / 2;
    else if (Justify == JustifyType::Right) CaptionIndent = Avail - CaptionWidth;
  }
  CaptionIndent += LI;
  Indent = CaptionIndent + (CaptionWidth - TableWidth) / 2;
}

int ThtmlTable::Draw(gdi::ICanvas& Canvas, const gdi::TRect& ARect, IndentManager& /*IMgr*/,
                     int X, int Y) {
  // The result is always Y plus SectionHeight, which is 0 for a floating table.
  int Result = Y + SectionHeight;
  if (Failed || !ParentSectionList) return Result;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return Result;
  const int YOff = ParentSectionList->YOff;
  const int Top = Y + (Float ? VSpace : 0);
  DrawX = X + Indent;
  DrawY = Top;
  // The table is skipped when its drawn extent, shifted by the scroll offset YOff, misses ARect.
  if (Top - YOff >= ARect.Bottom || Top - YOff + DrawHeight <= ARect.Top) return Result;
  if (TopCaption) Caption->Cell->Draw(Canvas, ARect, CaptionWidth, X + CaptionIndent, Top);
  const int TableTop = Top + (TopCaption ? CaptionHeight : 0);
  const std::size_t NC = Widths.size();
  // Takes the table rectangle, removes every cell rectangle from it, and fills what is left with
  // BdrColor, so only the spacing between cells takes the border colour.
  if (BdrOn) {
    gdi::TRect TR{DrawX, std::max(TableTop - YOff, ARect.Top), DrawX + TableWidth,
                  std::min(TableTop + TableHeight - YOff, ARect.Bottom)};
    if (!TR.IsEmpty()) {
      gdi::TRegion Rgn = gdi::TRegion::FromRect(TR);
      int RowTop = TableTop;
      for (auto& Row : Rows) {
        int XX = DrawX;
        for (int J = 0; J < Row->Count(); ++J) {
          TCellObj* C = (*Row)[J];
          if (C && !C->IsPlaceholder())
            Rgn.SubtractRect({XX + CellSpacing, RowTop + CellSpacing - YOff, XX + C->Wd,
                              RowTop + C->Ht - YOff});
          // XX advances by every column slot, including null entries and placeholders, so a cell's
          // X comes from its column index.
          if (static_cast<std::size_t>(J) < NC) XX += Widths[static_cast<std::size_t>(J)];
        }
        RowTop += Row->RowHeight;
      }
      Canvas.FillRegion(Rgn, BdrColor);
    }
  }
  int RowTop = TableTop;
  for (auto& Row : Rows) {
    // A row counts as visible when either its own height or its tallest cell reaches into ARect,
    // so a cell spanning several rows is drawn even when only its lower part is in view.
    if (RowTop - YOff < ARect.Bottom &&
        RowTop - YOff + std::max(Row->RowSpanHeight, Row->RowHeight) > ARect.Top) {
      int XX = DrawX;
      for (int J = 0; J < Row->Count(); ++J) {
        TCellObj* C = (*Row)[J];
        if (C && !C->IsPlaceholder()) {
          if (C->Cell->BkGnd) {
            gdi::TColor OldBrush = Canvas.BrushColor();
            gdi::TBrushStyle OldStyle = Canvas.BrushStyle();
            Canvas.SetBrush(C->Cell->BkColor);
            Canvas.FillRect({XX + CellSpacing, std::max(RowTop + CellSpacing - YOff, -200), XX + C->Wd,
                             std::min(RowTop + C->Ht - YOff, 3000)});
            Canvas.SetBrush(OldBrush, OldStyle);
          }
          C->Cell->Draw(Canvas, ARect, C->Wd - 2 * CellPadding - CellSpacing,
                        XX + CellPadding + CellSpacing,
                        RowTop + CellPadding + CellSpacing + C->YIndent);
          // Each cell gets a raised edge one pixel outside its area; after all rows, the table
          // outline gets one too.
          if (Border)
            RaisedRect(*ParentSectionList, Canvas, XX + CellSpacing - 1,
                       RowTop + CellSpacing - 1 - YOff, XX + C->Wd, RowTop + C->Ht - YOff, false);
        }
        if (static_cast<std::size_t>(J) < NC) XX += Widths[static_cast<std::size_t>(J)];
      }
    }
    RowTop += Row->RowHeight;
  }
  if (Border)
    RaisedRect(*ParentSectionList, Canvas, DrawX, TableTop - YOff, DrawX + TableWidth - 1,
               TableTop + TableHeight - 1 - YOff, true);
  if (!TopCaption)
    Caption->Cell->Draw(Canvas, ARect, CaptionWidth, X + CaptionIndent, TableTop + TableHeight);
  return Result;
}

// ---------------------------------------------------------------- position operations

TCellObj* ThtmlTable::CellAt(int X, int Y, int& CellX, int& CellTop) const {
  // Y is relative to the table's top (YValue); CellAt turns it into an absolute Y before comparing
  // it with the rows.
  if (X < DrawX) return nullptr;
  const int AbsY = YValue + Y;
  const int TableTop = YValue + (Float ? VSpace : 0) + (TopCaption ? CaptionHeight : 0);
  // A cell answers for its content, its padding and the spacing to its right; a point
  // past every cell of its rows (text running over) goes to the nearest one on its left.
  TCellObj* Nearest = nullptr;
  int NearestX = 0, NearestTop = 0;
  int RowTop = TableTop;
  for (auto& Row : Rows) {
    int XX = DrawX;
    for (int J = 0; J < Row->Count(); ++J) {
      TCellObj* C = (*Row)[J];
      if (C && !C->IsPlaceholder() && AbsY >= RowTop && AbsY < RowTop + C->Ht) {
        // A cell owns the horizontal range from its left spacing up to Wd plus the next spacing.
        if (X >= XX + CellSpacing && X < XX + C->Wd + CellSpacing) {
          CellX = XX;
          CellTop = RowTop;
          return C;
        }
        if (XX <= X && (!Nearest || XX >= NearestX)) {
          Nearest = C;
          NearestX = XX;
          NearestTop = RowTop;
        }
      }
      if (static_cast<std::size_t>(J) < Widths.size()) XX += Widths[static_cast<std::size_t>(J)];
    }
    RowTop += Row->RowHeight;
  }
  CellX = NearestX;
  CellTop = NearestTop;
  return Nearest;
}

// The caption's left edge is recovered as DrawX minus Indent plus CaptionIndent; its top is the
// caption cell's own YValue.
bool ThtmlTable::InCaption(int X, int Y, int& CapTop) const {
  const int CapX = DrawX - Indent + CaptionIndent;
  if (X < CapX || X >= CapX + CaptionWidth) return false;
  CapTop = Caption->Cell->YValue;
  const int AbsY = YValue + Y;
  return AbsY >= CapTop && AbsY < CapTop + CaptionHeight;
}

bool ThtmlTable::GetURL(gdi::ICanvas& Canvas, int X, int Y, std::unique_ptr<TUrlTarget>& UrlTarg,
                        TFormControlObj*& FormControl) {
  // Y is relative to the table; a point outside DrawHeight cannot lie in it.
  if (Failed || Y < 0 || Y >= DrawHeight) return false;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return false;
  int CX, CT;
  if (TCellObj* C = CellAt(X, Y, CX, CT))
    return C->Cell->GetURL(Canvas, X, YValue + Y - C->Cell->YValue, UrlTarg, FormControl);
  if (InCaption(X, Y, CT))
    return Caption->Cell->GetURL(Canvas, X, YValue + Y - CT, UrlTarg, FormControl);
  return false;
}

bool ThtmlTable::PtInObject(int X, int Y, TFloatingObj*& Obj, int& IX, int& IY) {
  if (Failed || Y < 0 || Y >= DrawHeight) return false;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return false;
  int CX, CT;
  if (TCellObj* C = CellAt(X, Y, CX, CT))
    return C->Cell->PtInObject(X, YValue + Y - C->Cell->YValue, Obj, IX, IY);
  if (InCaption(X, Y, CT)) return Caption->Cell->PtInObject(X, YValue + Y - CT, Obj, IX, IY);
  return false;
}

int ThtmlTable::FindCursor(gdi::ICanvas& Canvas, int X, int Y, int& XR, int& YR, int& CaretHt,
                           TCell*& SCell, bool& Intext) {
  if (Failed || Y < 0 || Y >= DrawHeight) return -1;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return -1;
  int CX, CT;
  TCell* Target = nullptr;
  if (TCellObj* C = CellAt(X, Y, CX, CT)) Target = C->Cell.get();
  else if (InCaption(X, Y, CT)) Target = Caption->Cell.get();
  if (!Target) return -1;
  // YR comes back relative to the cell and is converted back to be relative to the table.
  int R = Target->FindCursor(Canvas, X, YValue + Y - Target->YValue, XR, YR, CaretHt, SCell, Intext);
  YR += Target->YValue - YValue;
  return R;
}

int ThtmlTable::FindString(int From, std::string_view PC, bool MatchCase) {
  if (Failed) return -1;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return -1;
  int R = -1;
  // The first cell in ForEachCell order with a match wins; R stays -1 when no cell matches.
  ForEachCell([&](TCell& C) { return (R = C.FindString(From, PC, MatchCase)) >= 0; });
  return R;
}

int ThtmlTable::FindSourcePos(int DocPos) {
  if (Failed) return -1;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return -1;
  int R = -1;
  ForEachCell([&](TCell& C) { return (R = C.FindSourcePos(DocPos)) >= 0; });
  return R;
}

// Forward searches always ask the caption first, whatever TopCaption says. Backward searches go
// through ForEachCell in reverse, with the caption last.
int ThtmlTable::FindDocPos(int SourcePos, bool Prev) {
  if (Failed) return -1;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return -1;
  int R = -1;
  if (!Prev) {
    // Caption first, then the cells.
    R = Caption->Cell->FindDocPos(SourcePos, false);
    if (R >= 0) return R;
    for (auto& Row : Rows)
      for (auto& C : Row->Cells)
        if (C && !C->IsPlaceholder() && (R = C->Cell->FindDocPos(SourcePos, false)) >= 0) return R;
    return -1;
  }
  ForEachCell([&](TCell& C) { return (R = C.FindDocPos(SourcePos, true)) >= 0; }, true);
  return R;
}

bool ThtmlTable::CursorToXY(gdi::ICanvas& Canvas, int Cursor, int& X, int& Y) {
  // Cursor positions outside the table's range are rejected before any cell is visited.
  if (Failed || Cursor < StartCurs || Cursor >= StartCurs + Len) return false;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return false;
  return ForEachCell([&](TCell& C) { return C.CursorToXY(Canvas, Cursor, X, Y); });
}

bool ThtmlTable::GetChAtPos(int Pos, char& Ch, TSectionBase*& Obj) {
  if (Failed || Pos < StartCurs || Pos >= StartCurs + Len) return false;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return false;
  return ForEachCell([&](TCell& C) { return C.GetChAtPos(Pos, Ch, Obj); });
}

void ThtmlTable::CopyToClipboard() {
  if (Failed) return;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return;
  // Returning false makes ForEachCell visit every cell.
  ForEachCell([](TCell& C) {
    C.CopyToClipboard();
    return false;
  });
}

// Unlike the other methods, this one also runs on a failed table, and it reaches the cells of
// placeholders too.
void ThtmlTable::UpdateFonts() {
  TDepthGuard Guard;
  if (Guard.TooDeep()) return;
  for (auto& Row : Rows)
    for (auto& C : Row->Cells)
      if (C) C->Cell->UpdateFonts();
  Caption->Cell->UpdateFonts();
}

void ThtmlTable::Shift(int DY, int DC) {
  // The base section moves first; then each real cell and the caption move by the same amounts, so
  // their absolute positions follow the table.
  TSectionBase::Shift(DY, DC);
  if (Failed) return;
  TDepthGuard Guard;
  if (Guard.TooDeep()) return;
  for (auto& Row : Rows)
    for (auto& C : Row->Cells)
      if (C && !C->IsPlaceholder()) C->Cell->Shift(DY, DC);
  Caption->Cell->Shift(DY, DC);
}
