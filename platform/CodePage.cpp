#include "platform/CodePage.h"

#include <atomic>
#include <cerrno>
#include <iconv.h>

namespace Vorn::Platform {

namespace {

std::atomic<unsigned> acpOverride{0};

const char* IconvName(unsigned codePage)
{
    switch (codePage) {
        case CP_UTF8_CODE_PAGE: return "UTF-8";
        case CP_GBK_CODE_PAGE: return "GBK";
        case CP_UTF16LE_CODE_PAGE: return "UTF-16LE";
        default: return nullptr;
    }
}

std::string Replacement(unsigned codePage)
{
    switch (codePage) {
        case CP_UTF8_CODE_PAGE: return "\xEF\xBF\xBD";
        case CP_UTF16LE_CODE_PAGE: return std::string("\xFD\xFF", 2);
        default: return "?";
    }
}

// Bytes of the character at `in` that iconv refused, so a lenient conversion can step
// over exactly one character: a whole sequence when it is well formed but has no form in
// the target, one byte when it is malformed.
size_t RefusedCharLength(unsigned codePage, const unsigned char* in, size_t left)
{
    if (left == 0) {
        return 0;
    }
    if (codePage == CP_UTF8_CODE_PAGE) {
        const unsigned char lead = in[0];
        size_t length = 1;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > left) {
            return 1;
        }
        for (size_t i = 1; i < length; ++i) {
            if ((in[i] & 0xC0) != 0x80) {
                return 1;
            }
        }
        return length;
    }
    if (codePage == CP_UTF16LE_CODE_PAGE) {
        if (left < 2) {
            return left;
        }
        const unsigned unit = in[0] | (in[1] << 8);
        const bool highSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
        if (highSurrogate && left >= 4) {
            const unsigned next = in[2] | (in[3] << 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                return 4;
            }
        }
        return 2;
    }
    // GBK: a lead byte 0x81-0xFE takes one trail byte 0x40-0xFE (not 0x7F); a bad trail
    // byte is left for the next character.
    const bool lead = in[0] >= 0x81 && in[0] <= 0xFE;
    const bool trail = left >= 2 && in[1] >= 0x40 && in[1] <= 0xFE && in[1] != 0x7F;
    return lead && trail ? 2 : 1;
}

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : handle(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (Valid()) {
            iconv_close(handle);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool Valid() const { return handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return handle; }

private:
    iconv_t handle;
};

}  // namespace

unsigned GetACP()
{
    const unsigned forced = acpOverride.load();
    return forced != 0 ? forced : CP_UTF8_CODE_PAGE;
}

void SetACPOverride(unsigned codePage)
{
    acpOverride.store(codePage);
}

std::optional<std::string> ConvertCodePage(const std::string& text, unsigned fromCodePage, unsigned toCodePage,
                                           bool strict)
{
    if (fromCodePage == CP_ACP_CODE_PAGE) {
        fromCodePage = GetACP();
    }
    if (toCodePage == CP_ACP_CODE_PAGE) {
        toCodePage = GetACP();
    }
    const char* fromName = IconvName(fromCodePage);
    const char* toName = IconvName(toCodePage);
    if (fromName == nullptr || toName == nullptr) {
        return std::nullopt;
    }
    IconvHandle converter(toName, fromName);
    if (!converter.Valid()) {
        return std::nullopt;
    }
    const std::string replacement = Replacement(toCodePage);

    std::string output;
    output.reserve(text.size() * 2 + 4);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof(buffer);
        const size_t rc = iconv(converter.Get(), &in, &inLeft, &out, &outLeft);
        const int error = rc == static_cast<size_t>(-1) ? errno : 0;
        output.append(buffer, static_cast<size_t>(out - buffer));
        if (error == 0 || error == E2BIG) {
            continue;  // output drained above; go on
        }
        if ((error != EILSEQ && error != EINVAL) || strict) {
            return std::nullopt;
        }
        // EILSEQ: invalid or unconvertible character; EINVAL: truncated at the end.
        const size_t skip =
            error == EINVAL ? inLeft : RefusedCharLength(fromCodePage, reinterpret_cast<unsigned char*>(in), inLeft);
        output += replacement;
        in += skip;
        inLeft -= skip;
    }
    // Flush any shift state (none for these encodings, but it is the protocol).
    char* out = buffer;
    size_t outLeft = sizeof(buffer);
    iconv(converter.Get(), nullptr, nullptr, &out, &outLeft);
    output.append(buffer, static_cast<size_t>(out - buffer));
    return output;
}

}  // namespace Vorn::Platform
