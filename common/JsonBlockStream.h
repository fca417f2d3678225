#pragma once
// A RapidJSON input stream over a std::istream that reads blocks, for outside files opened by
// OpenReadFileSafely. RapidJSON's own wrapper asks the stream for every character, which costs
// more than the parse itself:
//   std::ifstream file = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
//   JsonUtil::BlockIStream stream(file);
//   JsonUtil::DepthLimitedStream<JsonUtil::BlockIStream> limited(stream, JsonUtil::MAX_JSON_DEPTH);

#include <cstddef>
#include <istream>
#include <vector>

namespace Vorn::JsonUtil {

class BlockIStream {
public:
    using Ch = char;

    explicit BlockIStream(std::istream& stream, size_t blockBytes = 65536) : stream(stream), block(blockBytes)
    {
        Fill();
    }

    Ch Peek() const { return position < filled ? block[position] : '\0'; }
    Ch Take()
    {
        if (position >= filled) {
            return '\0';
        }
        const Ch c = block[position++];
        ++taken;
        if (position == filled) {
            Fill();
        }
        return c;
    }
    size_t Tell() const { return taken; }

    // Input only; RapidJSON's stream concept names these.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }

private:
    void Fill()
    {
        position = 0;
        stream.read(block.data(), static_cast<std::streamsize>(block.size()));
        filled = static_cast<size_t>(stream.gcount());
    }

    std::istream& stream;
    std::vector<char> block;
    size_t position = 0;
    size_t filled = 0;
    size_t taken = 0;
};

}  // namespace Vorn::JsonUtil
