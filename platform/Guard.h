#pragma once
// Running a handler guarded: a slot, a menu command, a timer tick, a posted call, an event of
// the viewer. No exception leaves it into the event loop, and the caller says where a failure
// goes: told to the user, or kept in the log. Nothing is swallowed without at least the log.
#include <exception>
#include <string>

namespace guard {

// How the user is told a failure's message. The windows' layer sets its message box; until
// one is set, a failure meant for the user only goes to the log. Returns the teller before.
using TTeller = void (*)(const std::string& text);
TTeller SetTeller(TTeller teller);

// Where a guarded call stands in the source, taken at the call as a default argument. Own
// type: the compilers the fuzz build uses lack std::source_location.
struct TCallSite {
  const char* file;
  unsigned line;
  static constexpr TCallSite Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

namespace detail {
// One line on stderr: where the failure was caught (`where`, or the file and line of the
// call) and its message (`what`, or "unknown exception" when none).
void Log(const char* where, TCallSite at, const char* what) noexcept;
void Tell(const char* what, TCallSite at) noexcept;
}  // namespace detail

// For what the user asked for (a command, a button, a click): a failure's message is shown to
// the user; a failure without a message goes to the log.
template <class F>
void TellUser(F&& f, TCallSite at = TCallSite::Here()) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    detail::Tell(e.what(), at);
  } catch (...) {
    detail::Log(nullptr, at, nullptr);
  }
}

// For what happens to the program on its own (timers, replies, activation, painting, closing)
// or where the user must not be troubled: a failure goes to the log only. `where` names the
// step in the log; without it the log names the file and line of the call.
template <class F>
void KeepInLog(F&& f, const char* where = nullptr,
               TCallSite at = TCallSite::Here()) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    detail::Log(where, at, e.what());
  } catch (...) {
    detail::Log(where, at, nullptr);
  }
}

}  // namespace guard
