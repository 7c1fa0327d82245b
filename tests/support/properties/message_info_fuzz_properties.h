// What must hold for any file read by vcGetInfoMessage and vcGetInfoMessageEx through a local
// handle: a result of the function's own codes, and on success blocks that are exactly the
// bytes the header's lengths point to at the end of the file, and a comment that ends inside
// its 128 bytes. The fuzz target calls this and the unit tests replay the corpus through it.
#pragma once

#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "archive_format.h"
#include "exchange_api.h"
#include "support/env/scratch_dir.h"

namespace zelto::test {

// A folder with one local handle on it, made once per process.
class MessageInfoBench {
public:
    MessageInfoBench() {
        std::string dir = dir_.path();
        if (!dir.empty() && vcOpenLocal(&h_, &dir[0]) != 0) h_ = nullptr;
    }
    ~MessageInfoBench() {
        if (h_) vcClose(h_);
    }
    MessageInfoBench(const MessageInfoBench&) = delete;
    MessageInfoBench& operator=(const MessageInfoBench&) = delete;

    void* handle() const { return h_; }
    bool put(const uint8_t* data, size_t size) const {
        FILE* f = fopen((dir_ / "msg").c_str(), "wb");
        if (!f) return false;
        const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
        return fclose(f) == 0 && ok;
    }

private:
    ScratchDir dir_;
    void* h_ = nullptr;
};

inline bool message_info_result_holds(const uint8_t* data, size_t size, int rc, const unsigned char* env, long envLen,
                                      const unsigned char* sign, long signLen) {
    const bool known = rc == 0 || (rc >= VC_ERR_OPEN && rc <= VC_ERR_HEADER) ||
                       (rc >= VC_ERR_BLOCKS_OPEN && rc <= VC_ERR_BLOCKS_CLOSE);
    if (!known) return false;
    if (rc != 0) return !env && envLen == 0 && !sign && signLen == 0;
    if (size < ARCH_MAIN_HEADER_SIZE) return false;
    MAINHEADER h;
    arch_main_decode(data, &h);
    if ((env != nullptr) != (h.envLen != 0) || (sign != nullptr) != (h.signLen != 0)) return false;
    if (envLen != static_cast<long>(h.envLen) || signLen != static_cast<long>(h.signLen)) return false;
    uint64_t at = 0;
    if (sign && (arch_signature_offset(size, h.signLen, &at) != 0 || std::memcmp(sign, data + at, h.signLen) != 0))
        return false;
    if (env && (arch_envelope_offset(size, h.envLen, h.signLen, &at) != 0 || std::memcmp(env, data + at, h.envLen) != 0))
        return false;
    return true;
}

inline bool message_info_properties(const uint8_t* data, size_t size) {
    static MessageInfoBench bench;
    if (!bench.handle() || !bench.put(data, size)) return false;
    char name[] = "msg";
    for (int ex = 0; ex < 2; ++ex) {
        unsigned char *env = nullptr, *sign = nullptr;
        long envLen = 0, signLen = 0;
        char memo[VC_MEMO_SIZE + 1];
        std::memset(memo, '#', sizeof memo);
        const int rc = ex ? vcGetInfoMessageEx(bench.handle(), name, &env, &envLen, &sign, &signLen, memo)
                          : vcGetInfoMessage(bench.handle(), name, &env, &envLen, &sign, &signLen);
        if (!message_info_result_holds(data, size, rc, env, envLen, sign, signLen)) return false;
        if (ex && (memo[VC_MEMO_SIZE] != '#' || !std::memchr(memo, 0, VC_MEMO_SIZE))) return false;
    }
    return true;
}

}  // namespace zelto::test
