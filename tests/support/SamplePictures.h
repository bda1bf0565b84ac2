#pragma once
// Pictures the sample forum and the demo folder use, drawn in code: PNG and GIF writers
// (stored / uncompressed data, enough for small pictures), avatars, a photo, the smiley set
// with its table ("data\smile.htm") and the poll's bar.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// pixel(x, y) -> 0xRRGGBB.
std::string MakePng(int w, int h, const std::function<uint32_t(int, int)>& pixel);
// pixel(x, y) -> palette index (at most 16 colours); `transparent` is an index or -1.
std::string MakeGif(int w, int h, const std::vector<uint32_t>& palette, int transparent,
                    const std::function<int(int, int)>& pixel);

std::string SamplePhoto();                // a landscape, 160x100 PNG
std::string AvatarPicture(uint32_t colour);  // a round face in that colour, 64x64 PNG

struct FxSmiley {
  std::string code;  // as typed
  std::string file;  // picture file name
};
// The sample forum's smileys, in the order of the smiley table.
const std::vector<FxSmiley>& SampleSmileys();
// The picture of a smiley file of SampleSmileys() (GIF); empty for another name.
std::string SmileyPicture(const std::string& file);
// The smiley table the program reads, naming the pictures under folder (e.g. "smiles\").
std::string SmileTableHtml(const std::string& folder);
// The bar the poll page stretches ("data\smiles\bar.gif").
std::string PollBarPicture();

}  // namespace fixtures
