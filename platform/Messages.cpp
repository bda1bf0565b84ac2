// Window handles and messages on top of the main-thread dispatcher.
#include "platform/Messages.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Dispatch.h"
#include "platform/Guard.h"

namespace messages {

namespace {

struct Window {
  explicit Window(Handler h) : handler(std::move(h)) {}
  Handler handler;
  // Set when the window is unregistered; a waiting sender watches it. Shared on its own so
  // that a worker never holds (and never frees) the window and its handler.
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

struct Registry {
  std::mutex lock;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
};

// Never destroyed: a late message at exit must not meet a destroyed map.
Registry& R() {
  static Registry* r = new Registry;
  return *r;
}

std::atomic<HWND> gNextHandle{0x1000};
std::atomic<HWND> gMainWindow{0};

std::shared_ptr<Window> Find(HWND h) {
  if (h == 0) return nullptr;
  std::lock_guard<std::mutex> lk(R().lock);
  auto it = R().windows.find(h);
  return it == R().windows.end() ? nullptr : it->second;
}

// On the main thread. The local reference keeps the handler alive when it unregisters its
// own window.
LRESULT Deliver(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Window> w = Find(h);
  return w ? w->handler(msg, wParam, lParam) : 0;
}

}  // namespace

HWND RegisterWindow(Handler h) {
  auto w = std::make_shared<Window>(std::move(h));
  const HWND handle = gNextHandle.fetch_add(1);
  std::lock_guard<std::mutex> lk(R().lock);
  R().windows.emplace(handle, std::move(w));
  return handle;
}

void UnregisterWindow(HWND h) {
  std::shared_ptr<Window> w;  // freed after the lock is released
  {
    std::lock_guard<std::mutex> lk(R().lock);
    auto it = R().windows.find(h);
    if (it == R().windows.end()) return;
    w = std::move(it->second);
    R().windows.erase(it);
    *w->gone = true;
  }
  HWND expected = h;
  gMainWindow.compare_exchange_strong(expected, 0);
}

bool IsWindow(HWND h) { return Find(h) != nullptr; }

LRESULT SendMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (dispatch::IsMainThread()) return Deliver(h, msg, wParam, lParam);

  std::shared_ptr<std::atomic<bool>> gone;
  {
    // Only the flag is taken: the last reference to a window must not die on a worker.
    std::lock_guard<std::mutex> lk(R().lock);
    auto it = R().windows.find(h);
    if (it == R().windows.end()) return 0;
    gone = it->second->gone;
  }

  LRESULT result = 0;
  const bool ran = dispatch::SendToMain(
      [&] { result = Deliver(h, msg, wParam, lParam); }, gone.get());
  return ran ? result : 0;
}

bool PostMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(h)) return false;
  dispatch::PostToMain([h, msg, wParam, lParam] {
    guard::KeepInLog([&] { Deliver(h, msg, wParam, lParam); }, "PostMessage");
  });
  return true;
}

void SetMainWindow(HWND h) { gMainWindow = h; }

HWND MainWindow() { return gMainWindow; }

}  // namespace messages
