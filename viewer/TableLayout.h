#pragma once
// The arithmetic of table layout on plain numbers: column widths from the columns' minimum
// and maximum widths, their percentages (tenths: 1000 is 100%) and the width available,
// and how cells spanning several columns or rows share what they need. The table
// (HtmlTable) measures its cells and hands the numbers here; nothing here draws or measures.

#include <vector>

namespace tablelayout {

// Sum of the widths, clamped into int.
int ClampedSum(const std::vector<int>& W);

// A cell over columns First..Last-1 that needs Min and Max (its own percentage PC, 0 for
// none) widens those columns' minimum and maximum widths, and may hand its percentage
// on to them.
void SpreadSpanByPercent(std::vector<int>& MinWidths, std::vector<int>& MaxWidths,
                         std::vector<int>& Percents, int First, int Last, int Min, int Max,
                         int PC);

// Widens columns First..Last-1 of W to hold Target together, in proportion to their
// widths (everything to the first when they are all 0).
void SpreadSpanInProportion(std::vector<int>& W, int First, int Last, int Target);

// Columns whose widths are fixed in pixels: their minima when even those do not fit in
// TableWidth, their maxima when they fit (and the width was not given), else in between.
std::vector<int> AbsoluteWidths(const std::vector<int>& MinW, const std::vector<int>& MaxW,
                                int TableWidth, bool Specified);

// A table of a given width: percent columns take their share of TheWidth (never less than
// their minimum), the others their minimum, then the surplus or shortfall is shared out
// so that the widths add up to TheWidth.
std::vector<int> SpecifiedWidths(const std::vector<int>& MinW, const std::vector<int>& MaxW,
                                 const std::vector<int>& Percents, int TheWidth);

// A table without a width: as wide as its percentages and maxima ask for when that fits
// in NewWidth; otherwise the percentages shrink until the columns fit (Percents is
// updated to what was kept), and the widths blend between minimum and maximum.
std::vector<int> AutoWidths(std::vector<int>& Percents, std::vector<int> MinW,
                            std::vector<int> MaxW, int NewWidth);

// Each column between its minimum and maximum in proportion to the room NewWidth leaves
// above the minima; the maxima when they fit.
std::vector<int> BlendWidths(const std::vector<int>& MinW, const std::vector<int>& MaxW,
                             int NewWidth);

// The final column widths of a table NewWidth wide (the table's cell spacing taken off);
// WidthGiven when the table has its own WIDTH.
std::vector<int> ColumnWidths(const std::vector<int>& MinW, const std::vector<int>& MaxW,
                              std::vector<int>& Percents, int NewWidth, bool WidthGiven);

// A cell over rows First..First+Span-1 that needs Height: when the rows are shorter
// together, each gains an equal share of the shortfall and the last the remainder.
void SpreadSpanHeight(std::vector<int>& RowH, int First, int Span, int Height);

// Rows adding up to less than TableHeight grow by equal shares, the last taking what makes
// the total exact. Returns the rows' total height.
long long StretchRows(std::vector<int>& RowH, int TableHeight);

}  // namespace tablelayout
