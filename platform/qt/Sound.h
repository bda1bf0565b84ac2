#pragma once
// Playing a notification sound. The WAV file is handed to the desktop's command-line
// player (paplay, else aplay) in a detached process, so the caller never waits; without a
// player, a sound device or the file, nothing is heard and nothing is reported.
#include <functional>
#include <string_view>

namespace sound {

// True when a player was started for the (cp1251) file.
bool PlayWav(std::string_view path);

// Tests catch what would be played; an empty function restores the real player.
void SetPlayerForTesting(std::function<bool(std::string_view path)> player);

}  // namespace sound
