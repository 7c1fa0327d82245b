#include "foundation/provider/kcsp_key_select.h"

#include <cstring>
#include <vector>

#include "kcsp_binding.h"

namespace zelto {

namespace {

template <typename T>
T fieldAt(const uint8_t* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// A user key handle got for the selection only; released when the scope ends.
class UserKey {
public:
    UserKey(KCSP_HANDLE hProv, uint32_t spec) : prov_(hProv) {
        if (!CPGetUserKey(hProv, spec, &key_)) key_ = 0;
    }
    ~UserKey() {
        if (key_) CPDestroyKey(prov_, key_);
    }
    UserKey(const UserKey&) = delete;
    UserKey& operator=(const UserKey&) = delete;
    KCSP_HANDLE get() const { return key_; }

private:
    KCSP_HANDLE prov_;
    KCSP_HANDLE key_ = 0;
};

// Gives every slot of the record's algorithm the record's kind and certificate status.
void markFromCertificateRecords(KCSP_HANDLE hProv, uint32_t param, uint32_t kind, std::vector<KcspKeySlot>& slots) {
    uint8_t rec[KCSP_CERT_RECORD_SIZE];
    for (size_t i = 0; i < kKcspMaxRecords; ++i) {
        uint32_t len = sizeof rec;
        std::memset(rec, 0, sizeof rec);
        if (!CPGetProvParam(hProv, param, rec, &len, i == 0 ? KCSP_ENUM_FIRST : 0)) break;
        uint32_t alg = fieldAt<uint32_t>(rec, 4);
        uint32_t status = fieldAt<uint32_t>(rec, 32);
        for (auto& s : slots) {
            if (s.algorithm() == alg) {
                s.kind = kind;
                s.status = status;
            }
        }
    }
}

bool unusable(uint32_t status) { return status == 0 || status == 3; }

// When the current key of this kind has no usable certificate, makes current the last
// selectable key of the kind that has one.
void replaceIfUnusable(KCSP_HANDLE hProv, KCSP_HANDLE current, uint32_t kind, const std::vector<KcspKeySlot>& slots) {
    const KcspKeySlot* mine = nullptr;
    for (const auto& s : slots)
        if (current && s.keyId() == current) mine = &s;
    if (!mine || !unusable(mine->status)) return;
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
        if (it->kind == kind && it->flag() == 0 && !unusable(it->status)) {
            // The provider's answer changes nothing here: the current key simply stays.
            CPSetKeyParam(hProv, it->keyId(), KCSP_KP_MAKE_CURRENT, nullptr, 0);
            return;
        }
    }
}

}  // namespace

uint64_t KcspKeySlot::keyId() const { return fieldAt<uint64_t>(record, 0); }
uint32_t KcspKeySlot::algorithm() const { return fieldAt<uint32_t>(record, 8); }
uint32_t KcspKeySlot::flag() const { return fieldAt<uint32_t>(record, 16); }

size_t kcsp_count_key_records(KCSP_HANDLE hProv) {
    size_t n = 0;
    while (n < kKcspMaxRecords) {
        uint32_t len = KCSP_KEY_RECORD_SIZE;
        if (!CPGetProvParam(hProv, KCSP_PP_KEY_RECORDS, nullptr, &len, n == 0 ? KCSP_ENUM_FIRST : 0)) break;
        ++n;
    }
    return n;
}

std::vector<KcspKeySlot> kcsp_read_key_records(KCSP_HANDLE hProv) {
    size_t count = kcsp_count_key_records(hProv);
    std::vector<KcspKeySlot> slots(count, KcspKeySlot{});
    size_t got = 0;
    for (; got < count; ++got) {
        uint32_t len = KCSP_KEY_RECORD_SIZE;
        if (!CPGetProvParam(hProv, KCSP_PP_KEY_RECORDS, slots[got].record, &len, got == 0 ? KCSP_ENUM_FIRST : 0))
            break;
    }
    // Records not delivered leave no zero slots behind that could match anything.
    slots.resize(got);
    return slots;
}

void kcsp_select_gost_keys(KCSP_HANDLE hProv) {
    std::vector<KcspKeySlot> slots = kcsp_read_key_records(hProv);
    if (slots.empty()) return;
    markFromCertificateRecords(hProv, KCSP_PP_EXCH_CERT_RECORDS, KCSP_AT_EXCHANGE, slots);
    markFromCertificateRecords(hProv, KCSP_PP_SIG_CERT_RECORDS, KCSP_AT_SIGNATURE, slots);
    UserKey exch(hProv, KCSP_AT_EXCHANGE);
    UserKey sig(hProv, KCSP_AT_SIGNATURE);
    replaceIfUnusable(hProv, exch.get(), KCSP_AT_EXCHANGE, slots);
    replaceIfUnusable(hProv, sig.get(), KCSP_AT_SIGNATURE, slots);
}

}  // namespace zelto
