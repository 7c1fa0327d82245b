// Result codes of the session authentication (extended codes; texts in ext_codes.h), and
// the bound of the own serials it reads.
#pragma once

#include <cstddef>

#include "crypto/provider/kcsp_steps.h"

namespace zelto::auth {

// Longest serial of an own certificate: the login sends it, the confirmations name it.
constexpr size_t kMaxSerial = 128;

constexpr int kOk = 0;
constexpr int kLoad = 83;
constexpr int kContext = 84;
constexpr int kGenKey = 85;
constexpr int kExport = 86;
constexpr int kImport = 87;
constexpr int kUserKey = 88;
constexpr int kSerial = 89;
constexpr int kSendNoKey = 90;
constexpr int kSendCreate = 91;
constexpr int kSendHash = 92;
constexpr int kSendDuplicate = 93;
constexpr int kSendRead = 94;
constexpr int kCheckNoKey = 95;
constexpr int kCheckCreate = 96;
constexpr int kCheckSize = 97;
constexpr int kCheckFormat = 98;
constexpr int kCheckHash = 99;
constexpr int kCheckDuplicate = 100;
constexpr int kCheckRead = 101;
constexpr int kCheckMac = 102;
constexpr int kMsgHash = 103;
constexpr int kMsgSign = 104;
constexpr int kMsgSigners = 105;
constexpr int kMsgCheckHash = 106;
constexpr int kMsgDigest = 107;
constexpr int kMsgSignature = 108;
constexpr int kParam = 109;
constexpr int kNoSuchKey = 158;
constexpr int kGetParam = 168;
constexpr int kSetParam = 169;

// The shared provider steps' failures as the session answers them: kStepCodes for its key
// parameters and contexts (the digest and signature steps go through kDataCodes instead),
// kDataCodes the small codes of its digests and signatures: 1 no context, 2 create, 3 hash,
// 4 the step itself or the certificate's import, 5 an invalid signature.
constexpr kcsp_steps::StepCodes kStepCodes = {kContext, kNoSuchKey, kParam,  kLoad,   kContext, kParam,
                                              kParam,   kParam,     kParam,  kParam,  kGetParam, kSetParam};
constexpr kcsp_steps::StepCodes kDataCodes = {1, 1, 1, 1, 1, 2, 3, 4, 4, 5, 4, 4};

}  // namespace zelto::auth
