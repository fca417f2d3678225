/*
 * Hashes a prefix and then a file's bytes through OpenSSL's incremental digest, so memory use does
 * not grow with the file. Every failure, in opening, reading or hashing, gives an empty string,
 * never the digest of a partial file.
 */
#include "common/FileHash.h"

#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "framework/FileUtil.h"

namespace Vorn::Module {

namespace {

constexpr size_t kBlockBytes = 1024 * 1024;

// Lets unique_ptr release the context on every early return.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// High half of the byte first: 0xAF gives "af".
std::string ToLowerHex(const unsigned char* bytes, unsigned int length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

std::string ComputeFileSha256(const std::string& path, const std::string& prefix)
{
    std::ifstream file(FileUtil::ConvertToLongPathW(path), std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        return {};
    }
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), prefix.data(), prefix.size()) != 1) {
        return {};
    }

    std::vector<char> block(kBlockBytes, 0);
    while (true) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = file.gcount();
        // The bytes are hashed before the stream is tested, because the last, short read sets the
        // end and fail flags yet still delivers data: a file of 1.5 MiB gives 1048576 bytes, then
        // 524288 with the end reached.
        if (got > 0 && EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) {
            return {};
        }
        if (!file) {
            break;
        }
    }
    // Stopping anywhere but at the end of the file is a read error (a folder gives one too).
    if (file.bad() || !file.eof()) {
        return {};
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
        return {};
    }
    return ToLowerHex(digest, digestLength);
}

}  // namespace Vorn::Module
