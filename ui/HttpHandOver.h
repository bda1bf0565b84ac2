#pragma once
// A sending window borrows a shared HTTP tool for one request: the tool's completion and error
// handlers are taken over and put back as soon as the answer or the error arrives (or on
// Release, or when the hand-over is destroyed with its window). The answer reaches the window
// on the next turn of the loop: the tool's worker waits for its handlers, while the window may
// open a message box that stays as long as the user wants.
#include <QPointer>
#include <functional>

#include "engine/HTTPTools.h"

class QObject;

class THttpHandOver {
 public:
  THttpHandOver() = default;
  ~THttpHandOver() { Release(); }
  THttpHandOver(const THttpHandOver&) = delete;
  THttpHandOver& operator=(const THttpHandOver&) = delete;

  // onAnswer and onError run later on `context`'s thread, only while `context` exists;
  // exceptions they raise are shown to the user.
  void Bind(THTTPTool& http, QObject* context, std::function<void()> onAnswer, std::function<void(int)> onError);
  void Release();
  THTTPTool* Tool() const { return fHttp; }

 private:
  THTTPTool* fHttp = nullptr;
  std::function<void(THTTPTool*, TStream*)> fSavedCompleted;
  std::function<void(THTTPTool*, int)> fSavedError;
};
