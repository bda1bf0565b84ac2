// Entity decoding never fails, leaves text without '&' alone, and undoes NickToHTML.
#include <cstdlib>

#include "FuzzCommon.h"
#include "engine/JOXParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text = AsText(data, size);
  std::string decoded = HTMLString2Visible(text);
  if (text.find('&') == std::string_view::npos && decoded != text) std::abort();
  if (HTMLString2Visible(NickToHTML(text)) != text) std::abort();
  return 0;
}
