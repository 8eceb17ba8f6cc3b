#include "engine/default_extensions.h"

namespace qv {

const std::vector<std::string>& DefaultExtensions() {
  // The window's first 25 lines, then the formats that today's pages carry
  // most of their pictures, sounds, movies and archives in.
  static const std::vector<std::string> kList = {
      ".JPG",  ".JPEG", ".BMP",  ".GIF", ".GIFF", ".TIF",  ".TIFF", ".AIF",  ".AIFF", ".WAV",
      ".WAVE", ".MID",  ".MIDI", ".ICO", ".MP2",  ".MP3",  ".LZH",  ".ZIP",  ".CAB",  ".RAR",
      ".PDF",  ".RA",   ".RAM",  ".MOV", ".AVI",  ".PNG",  ".WEBP", ".AVIF", ".SVG",  ".MP4",
      ".M4V",  ".WEBM", ".OGV",  ".OGG", ".OGA",  ".OPUS", ".M4A",  ".AAC",  ".FLAC", ".7Z"};
  return kList;
}

}  // namespace qv
