/*
 * Lends a shared HTTP tool to one window's request. Bind saves the tool's current handlers and
 * installs replacements that restore them through Release on the first answer or error, then post
 * the window's callback to the context's thread with a zero-delay timer. Release returns at once
 * when nothing is bound, so repeated calls are harmless.
 */
#include "ui/HttpHandOver.h"

#include <QObject>
#include <QTimer>

#include "ui/Dialogs.h"

void THttpHandOver::Bind(THTTPTool& http, QObject* context, std::function<void()> onAnswer,
                         std::function<void(int)> onError) {
  // Unbinding first restores any earlier tool's handlers before this tool's handlers are saved.
  Release();
  fHttp = &http;
  fSavedCompleted = http.OnRequestCompleted;
  fSavedError = http.OnRequestError;
  QPointer<QObject> ctx(context);
  http.OnRequestCompleted = [this, ctx, onAnswer = std::move(onAnswer)](THTTPTool*, TStream*) {
    if (!ctx) return;
    Release();
    QTimer::singleShot(0, ctx.data(), [ctx, onAnswer] {
      if (ctx) guard::TellUser([&] { onAnswer(); });
    });
  };
  http.OnRequestError = [this, ctx, onError = std::move(onError)](THTTPTool*, int code) {
    if (!ctx) return;
    Release();
    QTimer::singleShot(0, ctx.data(), [ctx, onError, code] {
      if (ctx) guard::TellUser([&] { onError(code); });
    });
  };
}

void THttpHandOver::Release() {
  if (!fHttp) return;
  fHttp->OnRequestCompleted = std::move(fSavedCompleted);
  fHttp->OnRequestError = std::move(fSavedError);
  fSavedCompleted = nullptr;
  fSavedError = nullptr;
  fHttp = nullptr;
}
