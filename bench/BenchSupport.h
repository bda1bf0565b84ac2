#pragma once
// Shared by the benchmarks: one offscreen Qt application and the forum-like test page.
#include <cstddef>
#include <string>

// Creates the offscreen QApplication (widgets included) on first call.
void EnsureGui();
// A page of forum posts (nested quotes, smileys, links, lists, code) of about `bytes` bytes.
const std::string& ForumPage(std::size_t bytes);
