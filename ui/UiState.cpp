/*
 * Returns the UI's shared state to its start values: it frees the single windows, empties the
 * window hooks, clears the shell opener and sound player that tests set, forgets the last folder
 * and cached font, restores the thread view's timings and clock, and resets the picture state.
 */
#include "ui/UiState.h"

#include "engine/JOXGlobals.h"
#include "platform/qt/Shell.h"
#include "platform/qt/Sound.h"
#include "ui/ClientForm.h"
#include "ui/Dialogs.h"
#include "ui/FlexForm.h"
#include "ui/FormForumNews.h"
#include "ui/FormForumView.h"
#include "ui/FormSmileList.h"
#include "ui/FormThreadView.h"
#include "ui/FormUserData.h"
#include "ui/JOXEdit.h"
#include "ui/PMProgressForm.h"
#include "ui/ThreadJobs.h"
#include "viewer/ImgUtil.h"

void ResetUiState() {
  // The single windows first: closing them may still call the hooks below.
  FreePMProgress();
  FreeSmileForm();
  FreeSpeller();
  ForgetKeptNews();
  ClientHooks() = TClientHooks{};
  ForumViewHooks() = TForumViewHooks{};
  gWritePrivateMessageHook = nullptr;
  shell::SetOpenerForTesting(nullptr);
  dialogs::ForgetLastFolder();
  sound::SetPlayerForTesting(nullptr);
  CachedFormFont = TFontRecord{};
  TThreadViewForm::JobTimerInterval = kJobTimerInterval;
  TThreadViewForm::SaveDelay = kSaveDelay;
  TThreadViewForm::NowFn = Now;
  ResetPictureState();
}
