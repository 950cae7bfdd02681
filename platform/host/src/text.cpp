// Conversions between UTF-8 and UTF-16 text.
#include "internal.h"

namespace pixo::host::detail {

// Decodes each UTF-8 sequence from its lead byte: the high bits give the length (1 to 4) and the
// low bits seed the code point, and each continuation byte adds six more bits. The output never
// grows past s.size() units, because every input byte yields at most one unit and a 4-byte
// sequence yields two, so the reserve is enough.
std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 0x6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 0xE) { cp = c & 0x0F; len = 3; }
        else if ((c >> 3) == 0x1E) { cp = c & 0x07; len = 4; }
        else { out.push_back(u'\uFFFD'); ++i; continue; }  // stray continuation byte
        // A sequence cut short by the end of the input gives one U+FFFD, and decoding stops there.
        if (i + len > s.size()) { out.push_back(u'\uFFFD'); break; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 0x2) { ok = false; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Only the lead byte is skipped, so the byte that broke the sequence is decoded again as a
        // possible lead byte.
        if (!ok) { out.push_back(u'\uFFFD'); ++i; continue; }
        i += len;
        // Code points above the BMP become a surrogate pair; for example U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD800+0x3D=0xD83D and 0xDC00+0x200=0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Joins each high surrogate followed by a low one into a single code point, turns any other
// surrogate into U+FFFD, then writes 1 to 4 bytes depending on the code point's range.
std::string toUtf8(const std::u16string& s) {
    std::string out;
    // The reserve is only a lower bound, since one unit can need up to three bytes.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low
            // unit is consumed.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // unpaired surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace pixo::host::detail
