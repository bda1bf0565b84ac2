/*
 * Keeps the single teller that failures meant for the user are handed to, and writes the fallback
 * line on stderr. Tell uses the teller and falls back to Log when none is set or when the teller
 * throws.
 */
#include "platform/Guard.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace guard {

namespace {
std::atomic<TTeller> gTeller{nullptr};
}

TTeller SetTeller(TTeller teller) { return gTeller.exchange(teller); }

namespace detail {

void Log(const char* where, TCallSite at, const char* what) noexcept {
  char place[256];
  if (where) {
    std::snprintf(place, sizeof place, "%s", where);
  } else {
    const char* file = at.file;
    // Only the last part of the source path is printed, followed by the line number, unless a name
    // for the step was given.
    if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
    std::snprintf(place, sizeof place, "%s:%u", file, static_cast<unsigned>(at.line));
  }
  if (what)
    std::fprintf(stderr, "JOXReader: exception in %s: %s\n", place, what);
  else
    std::fprintf(stderr, "JOXReader: unknown exception in %s\n", place);
}

void Tell(const char* what, TCallSite at) noexcept {
  const TTeller teller = gTeller.load();
  if (!teller) {
    Log(nullptr, at, what);
    return;
  }
  try {
    teller(what);
  } catch (...) {
    // The message could not be shown: keep it.
    Log(nullptr, at, what);
  }
}

}  // namespace detail
}  // namespace guard
