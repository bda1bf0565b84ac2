#pragma once
// Window handles and window messages. A handle names a registered receiver; handles are
// never reused, so a message to a window that is gone is simply not delivered.
#include <cstdint>
#include <functional>

using HWND = uint64_t;  // 0 is "no window"
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT = uint32_t;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT WM_UserUpdate = 0x8001;
constexpr UINT CM_POSTLOADED = 0x8002;
constexpr UINT CM_USERDATALOADED = 0x8004;
constexpr UINT CM_FORUMDATARECIEVED = 0x8005;
constexpr UINT CM_HISTORYADD = 0x800A;
constexpr UINT CM_OPENTHREAD = 0x8014;
constexpr UINT CM_CLOSETHREAD = 0x8015;
constexpr UINT CM_GETFORMSTATUS = 0x801E;
constexpr UINT CM_POLLRESULT = 0x8028;
constexpr UINT CM_MEETINGDATA = 0x8029;
constexpr UINT CM_PMLISTUPDATED = 0x8032;
constexpr UINT CM_INET_ERROR = 0x803C;
constexpr UINT WM_ADDFINDRESULT = 0x8064;
constexpr UINT WM_ENDSEARCH = 0x8065;

constexpr UINT wm_FormSubmit = WM_USER + 100;
constexpr UINT wm_MouseScroll = WM_USER + 102;

constexpr WPARAM MAGIC_NUMBER = 998811;

namespace messages {

using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

// Registers a receiver on the main thread; returns its new handle.
HWND RegisterWindow(Handler h);
// After this no message reaches the handler; waiting senders are released with 0.
void UnregisterWindow(HWND h);
bool IsWindow(HWND h);

// On the main thread: calls the handler directly. From a worker: blocks until the main
// thread has run it; 0 when the window is gone (before or while waiting) or at shut-down.
LRESULT SendMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
// Queued for the main thread; dropped when the window is gone at delivery. False when the
// window is already gone.
bool PostMessage(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// The main window's handle (0 until the main window registers itself).
void SetMainWindow(HWND h);
HWND MainWindow();

}  // namespace messages
