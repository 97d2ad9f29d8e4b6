/*
 * Turns printed test parameters into names built from letters, digits and single underscores, and
 * maps sample formats to short fixed words.
 */
#include "support/case_names.h"

#include <cctype>

namespace support {

std::string case_name(std::string_view text) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            // The separator waits for the next kept character, so "-3.5 dB" becomes "3_5_dB"; text
            // without letters or digits gives an empty name.
            if (gap && !name.empty()) name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

const char *format_name(audio_format_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_16_BIT: return "s16";
        case AUDIO_FORMAT_PCM_8_BIT: return "u8";
        case AUDIO_FORMAT_PCM_32_BIT: return "s32";
        case AUDIO_FORMAT_PCM_8_24_BIT: return "q8_23";
        case AUDIO_FORMAT_PCM_FLOAT: return "float";
        case AUDIO_FORMAT_PCM_24_BIT_PACKED: return "s24_packed";
        default: return "other";
    }
}

}  // namespace support
