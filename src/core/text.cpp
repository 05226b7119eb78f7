/*
 * Lower-cases text with a byte loop when it is pure ASCII and with the GLib Unicode routine
 * otherwise.
 */
#include "core/text.hpp"

#include <glib.h>

#include "core/json_write.hpp"

namespace brisvane::core {

std::string lower_text(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // The common case needs no allocation inside GLib.
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // g_utf8_strdown needs valid UTF-8, so invalid input is repaired first. The GLib result is
    // copied into a std::string and then freed.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : repair_utf8(text);
    gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

}  // namespace brisvane::core
