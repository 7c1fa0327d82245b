// Pieces shared by the CMS message functions: the parameter check, the two input forms and
// the library-owned output buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "cms_message.h"

class TCMS_SIGNED;

namespace zelto::cmsmsg {

// Working sizes of the signing steps: longer provider results are refused, never copied.
constexpr long kHashBuffer = 128;
constexpr long kSignatureBuffer = 2048;

bool params_ok(const CMS_MESSAGE_PARAMS* p);
// The n parts exist and none is empty.
bool parts_ok(int n, unsigned char** parts, const int* sizes);

// A SignedData given as DER (first byte 0x30, used in place) or as Base64 text (first byte
// 'M', decoded into a buffer of its own).
class MessageInput {
public:
    // false: another first byte, or text that is not Base64.
    bool decode(const unsigned char* in, unsigned long len);
    unsigned char* data() { return data_; }
    long size() const { return size_; }

private:
    std::vector<unsigned char> decoded_;
    unsigned char* data_ = nullptr;
    long size_ = 0;
};

// The signature object with the caller's store settings.
void configure(TCMS_SIGNED& signer, const CMS_MESSAGE_PARAMS* p);

// The finished message into a new buffer of the caller: DER, or with encoding 1 its Base64
// text. 12 when the message is empty or too long for *outLen.
int hand_out(TCMS_SIGNED& signer, int encoding, unsigned char** out, unsigned int* outLen);

}  // namespace zelto::cmsmsg
