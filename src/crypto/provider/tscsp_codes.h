// Result codes of the provider wrapper (extended codes; texts in ext_codes.h), also as the
// answers to the shared provider steps.
#pragma once

#include "crypto/provider/kcsp_steps.h"

namespace zelto::csp {

constexpr int kOk = 0;
constexpr int kNoUserKeys = 88;
constexpr int kLoad = 151;
constexpr int kParams = 152;
constexpr int kNoContext = 153;
constexpr int kNoHash = 154;
constexpr int kNoSessionKey = 155;
constexpr int kAcquire = 156;
constexpr int kGenKey = 157;
constexpr int kUserKey = 158;
constexpr int kExport = 159;
constexpr int kImport = 160;
constexpr int kCreateHash = 161;
constexpr int kHashData = 162;
constexpr int kGetHash = 163;
constexpr int kSign = 164;
constexpr int kEncrypt = 165;
constexpr int kDecrypt = 166;
constexpr int kVerify = 167;
constexpr int kGetParam = 168;
constexpr int kSetParam = 169;
constexpr int kSetHash = 170;

// The shared provider steps' failures as the wrapper answers them.
constexpr kcsp_steps::StepCodes kStepCodes = {kNoContext, kUserKey, kParams,   kLoad,   kAcquire, kCreateHash,
                                              kHashData,  kSign,    kImport,   kVerify, kGetParam, kSetParam};

}  // namespace zelto::csp
