// Error numbers the stand-in provider reports through provider parameter 55.
#pragma once

#include <cstdint>

namespace standin {

constexpr uint32_t kErrInvalidParameter = 87;
// Returned by put and enumerate when the caller's buffer is smaller than the value; *len then
// states the size needed.
constexpr uint32_t kErrMoreData = 234;
// Returned by enumerate once its cursor has passed the last item; KCSP_ENUM_FIRST starts it again.
constexpr uint32_t kErrNoMoreItems = 259;
// Returned whenever a context handle is not in the context table.
constexpr uint32_t kErrBadUid = 0x80090001;
constexpr uint32_t kErrBadHash = 0x80090002;
constexpr uint32_t kErrBadKey = 0x80090003;
constexpr uint32_t kErrBadLen = 0x80090004;
constexpr uint32_t kErrBadData = 0x80090005;
constexpr uint32_t kErrBadSignature = 0x80090006;
constexpr uint32_t kErrBadAlgid = 0x80090008;
constexpr uint32_t kErrBadFlags = 0x80090009;
constexpr uint32_t kErrBadType = 0x8009000A;
constexpr uint32_t kErrBadKeyState = 0x8009000B;
constexpr uint32_t kErrBadHashState = 0x8009000C;
constexpr uint32_t kErrNoKey = 0x8009000D;
constexpr uint32_t kErrNoMemory = 0x8009000E;
constexpr uint32_t kErrExists = 0x8009000F;
constexpr uint32_t kErrNotFound = 0x80090011;
constexpr uint32_t kErrBadPublicKey = 0x80090015;
constexpr uint32_t kErrBadKeyset = 0x80090016;
// Returned when an OpenSSL step fails and no more specific error applies.
constexpr uint32_t kErrFail = 0x80090020;
constexpr uint32_t kErrInjected = 0x8009FA17;  // a fault injected by a test

}  // namespace standin
