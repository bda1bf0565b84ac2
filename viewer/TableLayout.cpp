#include "viewer/TableLayout.h"

#include <algorithm>
#include <cstddef>

#include "viewer/HtmlUtils.h"

namespace tablelayout {

namespace {

int& At(std::vector<int>& V, int K) { return V[static_cast<std::size_t>(K)]; }

// The width at which a table without WIDTH gives every percent column its maximum at its
// percentage and the other columns their maxima in what is left; NonPCMax returns the sum of
// those other maxima.
int DesiredWidth(const std::vector<int>& Percents, const std::vector<int>& MaxW, long long TotalPC,
                 long long& NonPCMax) {
  int PCBased = 0;
  NonPCMax = 0;
  for (std::size_t I = 0; I < Percents.size(); ++I) {
    if (Percents[I] > 0) PCBased = std::max(PCBased, MulDivL(MaxW[I], 1000, Percents[I]));
    else NonPCMax += MaxW[I];
  }
  int NonPCWidth = TotalPC < 1000 ? MulDivL(ClampInt(NonPCMax), 1000, ClampInt(1000 - TotalPC))
                                  : (NonPCMax < 1 ? 0 : 30000);
  return std::max(PCBased, NonPCWidth);
}

// Percent columns at their share of Desired, the others sharing the rest by their maxima.
std::vector<int> WidthsAtDesired(const std::vector<int>& Percents, const std::vector<int>& MaxW,
                                 long long TotalPC, int Desired, long long NonPCMax) {
  const std::size_t N = Percents.size();
  std::vector<int> Widths(N, 0);
  int Rest = MulDivL(Desired, ClampInt(1000 - TotalPC), 1000);
  for (std::size_t I = 0; I < N; ++I)
    Widths[I] = Percents[I] > 0 ? MulDivL(Desired, Percents[I], 1000)
                : NonPCMax < 1  ? 0
                                : MulDivL(MaxW[I], Rest, ClampInt(NonPCMax));
  return Widths;
}

// Shrinks the percentages of a table too narrow for them. Each pass gives every percent
// column its share of NewWidth less a pixel; a column whose minimum does not fit in that
// share loses its percentage and counts at its minimum. When the shares and the other
// minima fit, the percent columns are pinned (minimum = maximum) at their share and the
// pass ends; otherwise every percentage is scaled by the room left over the shares and the
// pass repeats.
//
// It converges to the largest percentages, in the proportions given, whose shares hold their
// columns' minima and fit beside the other columns, or to none at all. A pass that does not
// end strictly lowers every remaining percentage (the room is below the shares' total, and
// the scaling rounds down) or drops a column, so the sum of percentages, at most 1000, falls
// each pass: at most about 1000 passes. The cap lies above that and only guards against a
// runaway should that reasoning ever break.
void ShrinkPercents(std::vector<int>& Percents, std::vector<int>& MinW, std::vector<int>& MaxW,
                    int NewWidth) {
  const std::size_t N = Percents.size();
  for (int Pass = 0; Pass < 2000; ++Pass) {
    long long PCTotal = 0, Other = 0;
    int Kept = 0;
    for (std::size_t I = 0; I < N; ++I) {
      if (Percents[I] > 0) {
        int PW = MulDivL(NewWidth, Percents[I], 1000) - 1;
        if (MinW[I] <= PW) {
          PCTotal += PW;
          ++Kept;
          continue;
        }
        Percents[I] = 0;
      }
      Other += MinW[I];
    }
    if (Kept == 0) return;
    if (PCTotal + Other <= NewWidth) {
      for (std::size_t I = 0; I < N; ++I)
        if (Percents[I] > 0) MinW[I] = MaxW[I] = MulDivL(NewWidth, Percents[I], 1000);
      return;
    }
    long long Room = std::max<long long>(0, NewWidth - Other);
    for (std::size_t I = 0; I < N; ++I)
      if (Percents[I] > 0) Percents[I] = PCTotal > 0 ? ClampInt(Percents[I] * Room / PCTotal) : 0;
  }
}

}  // namespace

int ClampedSum(const std::vector<int>& W) {
  long long S = 0;
  for (int V : W) S += V;
  return ClampInt(S);
}

void SpreadSpanByPercent(std::vector<int>& MinWidths, std::vector<int>& MaxWidths,
                         std::vector<int>& Percents, int First, int Last, int Min, int Max,
                         int PC) {
  const int J = First;
  long long TMin = 0, TMax = 0;
  int TotalPC = 0, NonPC = 0;
  std::vector<int> NoPct;
  for (int K = J; K < Last; ++K) {
    TMin += At(MinWidths, K);
    TMax += At(MaxWidths, K);
    if (At(Percents, K) > 0) TotalPC += At(Percents, K);
    else {
      ++NonPC;
      NoPct.push_back(K);
    }
  }
  int ExcessMin = ClampInt(Min - TMin), ExcessMax = ClampInt(Max - TMax);
  int Cols = Last - J;
  if (PC < 1 && TotalPC < 1) {
    // Shares by proportion; what rounding leaves goes to the last column, so the
    // spanned columns hold the cell exactly.
    auto Share = [&](std::vector<int>& W, int Target, long long T) {
      long long Given = 0;
      for (int K = J; K < Last; ++K) {
        At(W, K) = T > 0 ? MulDivL(Target, At(W, K), ClampInt(T)) : Target / Cols;
        Given += At(W, K);
      }
      At(W, Last - 1) += ClampInt(Target - Given);
    };
    if (ExcessMin > 0) Share(MinWidths, Min, TMin);
    if (ExcessMax >= 1) Share(MaxWidths, Max, TMax);
    return;
  }
  if (NonPC == 0 && PC > TotalPC) {
    for (int K = J; K < Last; ++K) At(Percents, K) = MulDivL(At(Percents, K), PC, TotalPC);
  } else if (NonPC > 0 && (PC - TotalPC) / NonPC > 0) {
    for (int K : NoPct) At(Percents, K) = (PC - TotalPC) / NonPC;
  }
  int N = std::max(TotalPC, PC);
  if (ExcessMin > 0) {
    if (NonPC < 1) {
      for (int K = J; K < Last; ++K)
        At(MinWidths, K) = std::max(MulDivL(Min, At(Percents, K), N), At(MinWidths, K));
    } else {
      long long SumMax = 0;
      for (int K : NoPct) SumMax += At(MaxWidths, K);
      // Without maximum widths to weigh by, the excess is shared equally.
      int Given = 0;
      for (int K : NoPct) {
        int Add = SumMax > 0 ? MulDivL(ExcessMin, At(MaxWidths, K), ClampInt(SumMax))
                             : ExcessMin / NonPC;
        At(MinWidths, K) += Add;
        Given += Add;
      }
      At(MinWidths, NoPct.back()) += ExcessMin - Given;
    }
  }
  if (ExcessMax >= 1) {
    if (NonPC < 1) {
      for (int K = J; K < Last; ++K)
        At(MaxWidths, K) = std::max(MulDivL(Max, At(Percents, K), N), At(MaxWidths, K));
    } else {
      for (int K : NoPct) At(MaxWidths, K) += ExcessMax / NonPC;
      At(MaxWidths, NoPct.back()) += ExcessMax % NonPC;
    }
  }
}

void SpreadSpanInProportion(std::vector<int>& W, int First, int Last, int Target) {
  long long T = 0;
  for (int K = First; K < Last; ++K) T += At(W, K);
  if (T >= Target) return;
  int Excess = ClampInt(Target - T);
  if (T < 1) {
    At(W, First) += Excess;
    return;
  }
  int Given = 0;
  for (int K = First; K < Last; ++K) {
    int Share = MulDivL(Excess, At(W, K), ClampInt(T));
    At(W, K) += Share;
    Given += Share;
  }
  At(W, First) += Excess - Given;
}

std::vector<int> AbsoluteWidths(const std::vector<int>& MinW, const std::vector<int>& MaxW,
                                int TableWidth, bool Specified) {
  const int TotalMin = ClampedSum(MinW), TotalMax = ClampedSum(MaxW);
  std::vector<int> Widths(MinW.size(), 0);
  for (std::size_t K = 0; K < MinW.size(); ++K) {
    if (TotalMin >= TableWidth) Widths[K] = MinW[K];
    else if (TotalMax <= TableWidth && !Specified) Widths[K] = MaxW[K];
    else if (TotalMax - TotalMin >= 1)
      Widths[K] = MinW[K] + MulDivL(MaxW[K] - MinW[K], TableWidth - TotalMin, TotalMax - TotalMin);
    else
      Widths[K] = MinW[K] + MulDivL(MinW[K], TableWidth - TotalMin, TotalMin);
  }
  return Widths;
}

std::vector<int> SpecifiedWidths(const std::vector<int>& MinWidths, const std::vector<int>& MaxWidths,
                                 const std::vector<int>& Percents, int TheWidth) {
  const std::size_t N = Percents.size();
  std::vector<int> Widths(N, 0);
  std::vector<bool> Pinned(N, false);
  int PCNotMinWid = 0, Unsp = 0;
  long long UnspDiff = 0;
  for (std::size_t I = 0; I < N; ++I) {
    if (Percents[I] > 0) {
      int W = MulDivL(TheWidth, Percents[I], 1000);
      if (W <= MinWidths[I]) {
        Widths[I] = MinWidths[I];
        Pinned[I] = true;
      } else {
        Widths[I] = W;
        PCNotMinWid += Percents[I];
      }
    } else {
      Widths[I] = MinWidths[I];
      ++Unsp;
      UnspDiff += MaxWidths[I] - MinWidths[I];
    }
  }
  auto Sum = [&] {
    long long S = 0;
    for (int W : Widths) S += W;
    return S;
  };
  long long Delta = Sum() - TheWidth;
  if (Delta > 0) {
    // Too wide: percent columns that would drop below their minimum are pinned there, which
    // changes the others' shares; a few passes settle it, the rest is taken by percentage.
    bool Changed = true;
    for (int Pass = 0; Pass < 4 && Changed; ++Pass) {
      Changed = false;
      for (std::size_t I = 0; I < N; ++I) {
        if (Percents[I] <= 0 || Pinned[I] || PCNotMinWid <= 0) continue;
        if (Widths[I] - MulDivL(ClampInt(Delta), Percents[I], PCNotMinWid) < MinWidths[I]) {
          Delta -= Widths[I] - MinWidths[I];
          Widths[I] = MinWidths[I];
          Pinned[I] = true;
          PCNotMinWid -= Percents[I];
          Changed = true;
        }
      }
    }
    if (PCNotMinWid > 0 && Delta > 0)
      for (std::size_t I = 0; I < N; ++I)
        if (Percents[I] > 0 && !Pinned[I])
          Widths[I] -= MulDivL(ClampInt(Delta), Percents[I], PCNotMinWid);
  } else if (Delta < 0) {
    int R = ClampInt(-Delta);
    if (Unsp == 0) {
      if (PCNotMinWid > 0)
        for (std::size_t I = 0; I < N; ++I)
          if (Percents[I] > 0 && !Pinned[I]) Widths[I] += MulDivL(R, Percents[I], PCNotMinWid);
    } else if (UnspDiff > 0 && R / 2 <= UnspDiff) {
      for (std::size_t I = 0; I < N; ++I)
        if (Percents[I] <= 0)
          Widths[I] += MulDivL(R, MaxWidths[I] - MinWidths[I], ClampInt(UnspDiff));
    } else {
      for (std::size_t I = 0; I < N; ++I)
        if (Percents[I] <= 0) Widths[I] += R / Unsp;
    }
  }
  if (N == 0) return Widths;
  long long Diff = TheWidth - Sum();
  if (Diff >= 0) {
    Widths[0] += ClampInt(Diff);
  } else {
    std::size_t K = 0;
    while (K < N && Pinned[K]) ++K;
    if (K == N) K = 0;
    Widths[K] = std::max(0, ClampInt(Widths[K] + Diff));
  }
  return Widths;
}

std::vector<int> BlendWidths(const std::vector<int>& MinW, const std::vector<int>& MaxW,
                             int NewWidth) {
  const int TotalMin = ClampedSum(MinW), TotalMax = ClampedSum(MaxW);
  std::vector<int> Widths(MinW.size(), 0);
  for (std::size_t I = 0; I < MinW.size(); ++I)
    Widths[I] = (TotalMax > NewWidth && TotalMax != TotalMin)
                    ? MinW[I] + MulDivL(MaxW[I] - MinW[I], NewWidth - TotalMin, TotalMax - TotalMin)
                    : MaxW[I];
  return Widths;
}

std::vector<int> AutoWidths(std::vector<int>& Percents, std::vector<int> MinW,
                            std::vector<int> MaxW, int NewWidth) {
  long long TotalPC = 0;
  for (int P : Percents) TotalPC += std::max(P, 0);
  if (TotalPC >= 1 && TotalPC <= 1000) {
    long long NonPCMax = 0;
    int Desired = DesiredWidth(Percents, MaxW, TotalPC, NonPCMax);
    if (Desired <= NewWidth) return WidthsAtDesired(Percents, MaxW, TotalPC, Desired, NonPCMax);
    ShrinkPercents(Percents, MinW, MaxW, NewWidth);
  }
  return BlendWidths(MinW, MaxW, NewWidth);
}

std::vector<int> ColumnWidths(const std::vector<int>& MinW, const std::vector<int>& MaxW,
                              std::vector<int>& Percents, int NewWidth, bool WidthGiven) {
  if (ClampedSum(MinW) >= NewWidth) return MinW;
  if (WidthGiven) return SpecifiedWidths(MinW, MaxW, Percents, NewWidth);
  return AutoWidths(Percents, MinW, MaxW, NewWidth);
}

void SpreadSpanHeight(std::vector<int>& RowH, int First, int Span, int Height) {
  long long Sum = 0;
  for (int K = First; K < First + Span; ++K) Sum += At(RowH, K);
  if (Height <= Sum) return;
  int Add = ClampInt((Height - Sum) / Span);
  for (int K = First; K < First + Span; ++K) At(RowH, K) += Add;
  At(RowH, First + Span - 1) += ClampInt(Height - Sum - static_cast<long long>(Add) * Span);
}

long long StretchRows(std::vector<int>& RowH, int TableHeight) {
  const int NRows = static_cast<int>(RowH.size());
  long long RowsSum = 0;
  for (int H : RowH) RowsSum += H;
  if (NRows > 0 && RowsSum < TableHeight) {
    int Add = ClampInt((TableHeight - RowsSum) / NRows);
    for (int R = 0; R < NRows - 1; ++R) At(RowH, R) += Add;
    At(RowH, NRows - 1) += ClampInt(TableHeight - RowsSum - static_cast<long long>(Add) * (NRows - 1));
    RowsSum = TableHeight;
  }
  return RowsSum;
}

}  // namespace tablelayout
