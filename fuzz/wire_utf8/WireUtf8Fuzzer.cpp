// The text that leaves in a WebSocket text frame: any bytes through StringUtil::ToWireUtf8, as
// on a UTF-8 system and (first byte's top bit) on a code page 936 one. What comes out must be
// UTF-8 as the WebSocket library's peers check it; a text that already is stays untouched; on
// a UTF-8 system the mending keeps every ASCII byte in place and changes nothing when run again.
// A name spelt for a message (its bytes \xNN) is UTF-8 too, and only a UTF-8 name survives the
// way to the client and back on a UTF-8 system.
//   input "caf\xE9\"}" -> "caf\xEF\xBF\xBD\"}"

#include <boost/beast/websocket/detail/utf8_checker.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/StringUtil.h"
#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"

using namespace Vorn;

namespace {

bool PeerAccepts(const std::string& text)
{
    return boost::beast::websocket::detail::check_utf8(text.data(), text.size());
}

std::string AsciiOf(const std::string& text)
{
    std::string ascii;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) {
            ascii += c;
        }
    }
    return ascii;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool gbkSystem = (data[0] & 0x80) != 0;
    const std::string text = Fuzz::TextOf(data + 1, size - 1);
    const bool wellFormed = StringUtil::WellFormedUtf8Length(text) == text.size();
    if (wellFormed != PeerAccepts(text)) {
        Fuzz::Fail("the well-formedness test disagrees with a WebSocket peer");
    }
    Platform::SetACPOverride(gbkSystem ? Platform::CP_GBK_CODE_PAGE : 0);
    const std::string wire = StringUtil::ToWireUtf8(text);
    Platform::SetACPOverride(0);
    if (!PeerAccepts(wire)) {
        Fuzz::Fail("a frame text that is not UTF-8");
    }
    if (wellFormed && wire != text) {
        Fuzz::Fail("a UTF-8 text was changed");
    }
    const std::string mended = StringUtil::ReplaceIllFormedUtf8(text);
    if (AsciiOf(mended) != AsciiOf(text)) {
        Fuzz::Fail("mending lost or moved an ASCII byte");
    }
    if (!gbkSystem && mended != wire) {
        Fuzz::Fail("on a UTF-8 system the frame text is the mended text");
    }
    if (StringUtil::ReplaceIllFormedUtf8(mended) != mended) {
        Fuzz::Fail("mending a mended text changed it");
    }
    const std::string spelt = StringUtil::ShowIllFormedBytes(text);
    if (!PeerAccepts(spelt) || (wellFormed && spelt != text)) {
        Fuzz::Fail("a spelt name is not UTF-8, or a UTF-8 one was changed");
    }
    if (!gbkSystem && StringUtil::SurvivesWire(text) != wellFormed) {
        Fuzz::Fail("on a UTF-8 system only a UTF-8 name survives the wire");
    }
    return 0;
}
