#include "platform/gbk.h"

#include <cerrno>
#include <iconv.h>

namespace dactyl::platform {

namespace {

// iconv descriptors are not thread-safe; one pair per thread, opened once.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible; on an unconvertible or malformed input
    // sequence returns the number of input bytes consumed so the caller can
    // substitute and continue.
    std::size_t convert(std::string_view in, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            std::size_t r = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, outPtr - buffer);
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG)
                break;
        }
        return in.size() - inLeft;
    }

private:
    iconv_t cd_;
};

Converter& toGbk() {
    thread_local Converter c("GBK", "UTF-8");
    return c;
}

Converter& fromGbk() {
    thread_local Converter c("UTF-8", "GBK");
    return c;
}

// Length of the UTF-8 sequence starting with `lead`, 1 for a stray byte.
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

bool isGbkLead(unsigned char b) {
    return b >= 0x81 && b <= 0xFE;
}
bool isGbkTrail(unsigned char b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    Converter& c = toGbk();
    while (!utf8.empty()) {
        std::size_t used = c.ok() ? c.convert(utf8, out) : 0;
        utf8.remove_prefix(used);
        if (utf8.empty())
            break;
        // Skip one character GBK cannot hold (or one malformed byte).
        std::size_t skip = utf8SequenceLength(static_cast<unsigned char>(utf8[0]));
        if (skip > utf8.size())
            skip = utf8.size();
        for (std::size_t i = 1; i < skip; ++i)
            if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
                skip = i;
                break;
            }
        out += '?';
        utf8.remove_prefix(skip);
    }
    return out;
}

std::string gbkToUtf8(std::string_view gbk) {
    if (isAscii(gbk))
        return std::string(gbk);
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    Converter& c = fromGbk();
    while (!gbk.empty()) {
        std::size_t used = c.ok() ? c.convert(gbk, out) : 0;
        gbk.remove_prefix(used);
        if (gbk.empty())
            break;
        // A byte pair that is no character, or a lone byte: one U+FFFD for
        // the lead byte, then go on with the next byte.
        out += "\xEF\xBF\xBD";
        gbk.remove_prefix(1);
    }
    return out;
}

std::size_t gbkPrefixLength(std::string_view gbk, std::size_t maxBytes) {
    std::size_t i = 0;
    while (i < gbk.size()) {
        std::size_t n = 1;
        if (isGbkLead(static_cast<unsigned char>(gbk[i])) && i + 1 < gbk.size() &&
            isGbkTrail(static_cast<unsigned char>(gbk[i + 1])))
            n = 2;
        if (i + n > maxBytes)
            break;
        i += n;
    }
    return i;
}

std::size_t gbkByteCount(std::string_view utf8) {
    return utf8ToGbk(utf8).size();
}

std::string truncateToGbkBytes(std::string_view utf8, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes && isAscii(utf8))
        return std::string(utf8);
    // Walk UTF-8 characters, adding up their GBK sizes.
    std::size_t bytes = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t n = utf8SequenceLength(static_cast<unsigned char>(utf8[i]));
        if (i + n > utf8.size())
            n = utf8.size() - i;
        std::size_t g = (n == 1) ? 1 : utf8ToGbk(utf8.substr(i, n)).size();
        if (bytes + g > maxBytes)
            break;
        bytes += g;
        i += n;
    }
    return std::string(utf8.substr(0, i));
}

} // namespace dactyl::platform
