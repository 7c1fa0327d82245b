// Any byte string as Base64 text: decoding ends with a code and stays inside its output
// bound; what decodes re-encodes and decodes to the same bytes; any bytes encode and decode
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "textutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const long n = static_cast<long>(size);
    std::vector<unsigned char> out(size * 3 / 4 + 1);
    long len = -1;
    const int rc = Base2Bin(data, n, out.data(), &len);
    if (rc < 0 || rc > 4) __builtin_trap();
    if (rc == 0) {
        if (len < 0 || static_cast<size_t>(len) + 1 > out.size() || out[len] != 0) __builtin_trap();
        std::vector<unsigned char> text(static_cast<size_t>(len + 2) / 3 * 4 + 1);
        long tlen = 0;
        Bin2Base(out.data(), len, text.data(), &tlen);
        std::vector<unsigned char> again(static_cast<size_t>(tlen) * 3 / 4 + 1);
        long alen = 0;
        if (Base2Bin(text.data(), tlen, again.data(), &alen) != 0 || alen != len ||
            std::memcmp(again.data(), out.data(), static_cast<size_t>(len)) != 0)
            __builtin_trap();
    }

    std::vector<unsigned char> text((size + 2) / 3 * 4 + 1);
    long tlen = 0;
    Bin2Base(data, n, text.data(), &tlen);
    std::vector<unsigned char> back(static_cast<size_t>(tlen) * 3 / 4 + 1);
    long blen = 0;
    if (Base2Bin(text.data(), tlen, back.data(), &blen) != 0 || blen != n ||
        (size && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
    return 0;
}
