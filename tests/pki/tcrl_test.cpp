// CRLs: loading in every mode, lookups, entry getters, the builder against openssl, and the
// structural checks.
#include "tcrl.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/pki/der_build.h"
#include "support/pki/pki_fixture.h"

using zelto::test::Bytes;
using zelto::test::cat;
using zelto::test::pki_dir;
using zelto::test::pki_file;
using zelto::test::pki_openssl;
using zelto::test::text;
using zelto::test::tlv;

namespace {

const int kModes[] = {1, 2, 3, 4};

// Asks for the size first and allocates exactly that many octets; a size of zero or less
// (GetCRLSize gives -1 after a failed load) or a nonzero GetCRL result gives an empty Bytes. A
// comparison with the expected DER then fails instead of reading a bad buffer.
Bytes crl_bytes(TCRL& crl) {
    const long size = crl.GetCRLSize();
    if (size <= 0) return {};
    Bytes out(static_cast<size_t>(size));
    if (crl.GetCRL(out.data())) return {};
    return out;
}

// The reason code of a CRL entry's extensions (the ENUMERATED after id-ce-cRLReason), -1 when none.
int reason_of(const Bytes& exts) {
    // Scans octet by octet for the OID TLV, then reads the octet four past its end. Those four
    // octets are the OCTET STRING tag and length and the ENUMERATED tag and length, so only a
    // one-octet reason in short-form lengths is read. Example: an OID at index 2 (5 octets) gives
    // exts[11]. The loop bound keeps that index inside exts.
    static const uint8_t oid[] = {0x06, 0x03, 0x55, 0x1D, 0x15};
    for (size_t i = 0; i + sizeof oid + 5 <= exts.size(); ++i)
        if (std::memcmp(exts.data() + i, oid, sizeof oid) == 0) return exts[i + sizeof oid + 4];
    return -1;
}

// A size of zero or less, a failing copy and an absent reason all come back as -1. A -1
// expectation therefore only says that no reason was read.
int reason_at(TCRL& crl, int pos) {
    const long n = crl.GetRevCertEntryExtsSize(pos);
    if (n <= 0) return -1;
    Bytes exts(static_cast<size_t>(n));
    if (crl.GetRevCertEntryExts(pos, exts.data())) return -1;
    return reason_of(exts);
}

// Truncates each int to one octet and keeps the given order. The result goes to the lookups as raw
// serial octets, without any sign or minimal-length fixing.
Bytes hex_serial(std::initializer_list<int> octets) {
    Bytes b;
    for (int o : octets) b.push_back(static_cast<uint8_t>(o));
    return b;
}

// kSha256Rsa and kSha1Rsa differ only in the last OID octet. That one octet is enough for the
// "outer algorithm differs" cases to mismatch the TBS algorithm.
const Bytes kSha256Rsa = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), tlv(0x05, {})}));
const Bytes kSha1Rsa = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}), tlv(0x05, {})}));
// One RDN holding one attribute with a UTF8String (tag 0x0C) value; non-empty, so it passes the
// empty-issuer check.
const Bytes kIssuer = tlv(0x30, tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x03}), tlv(0x0C, text("Test"))}))));
const Bytes kThis = tlv(0x17, text("240101000000Z"));
const Bytes kNext = tlv(0x17, text("240201000000Z"));
// BIT STRING with zero unused bits and three octets; none of the loads here check what it holds.
const Bytes kSig = tlv(0x03, {0x00, 0x11, 0x22, 0x33});

// The serial octets go into the INTEGER unchanged, so {} makes an empty INTEGER and {0x00, 0x09} a
// non-minimal nine; later tests use both. extra (entry extensions) is appended after the fixed
// revocation date.
Bytes entry(const Bytes& serial, const Bytes& extra = {}) {
    return tlv(0x30, cat({tlv(0x02, serial), tlv(0x17, text("231231235959Z")), extra}));
}
// The caller puts the TBS signature algorithm inside tbsBody. The outer one defaults to the same
// kSha256Rsa, so only cases passing another outerAlg get a mismatch.
Bytes crl_of(const Bytes& tbsBody, const Bytes& outerAlg = kSha256Rsa) {
    return tlv(0x30, cat({tlv(0x30, tbsBody), outerAlg, kSig}));
}

}  // namespace

// Every fixture CRL loads in every mode with the counts each mode keeps, and writes back the
// bytes it was loaded from.
TEST(Crl, FixturesLoadInEveryModeAndRoundTrip) {
    struct Case {
        const char* file;
        int entries;  // entries in the CRL (all serials distinct)
        int version;
    };
    // version is what GetCRLVersion must report: 1 for the three v2 fixtures, 0 for the one
    // without a version field.
    const Case cases[] = {{"crl-empty.der", 0, 1}, {"crl-revoked.der", 4, 1}, {"crl-pair.der", 3, 1}, {"crl-v1.der", 1, 0}};
    for (const Case& c : cases) {
        const Bytes der = pki_file(c.file);
        ASSERT_FALSE(der.empty()) << c.file;
        for (int mode : kModes) {
            SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(mode));
            TCRL crl;
            ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), 0);
            // Mode 2 reports no entries whatever the CRL holds; the other modes count them all.
            EXPECT_EQ(crl.GetRevCertsCount(), mode == 2 ? 0 : c.entries);
            EXPECT_EQ(crl.GetCRLVersion(), c.version);
            EXPECT_EQ(crl_bytes(crl), der);
            // Sixteen characters fit the fifteen-character YYYYMMDDHHMMSSZ form plus its
            // terminator; the "20" prefix checks that the century was filled in.
            char tu[16], nu[16];
            ASSERT_EQ(crl.GetValidity(tu, nu), 0);
            EXPECT_EQ(std::strlen(tu), 15u);
            EXPECT_EQ(std::string(tu, 2), "20");
            EXPECT_EQ(std::strlen(nu), 15u);
            char* oid = nullptr;
            ASSERT_EQ(crl.GetSignAlgorithm(&oid), 0);
            EXPECT_STREQ(oid, "1.2.643.7.1.1.3.2");
            // More than two octets rules out an empty SEQUENCE header.
            EXPECT_GT(crl.GetIssuerNameSize(), 2);
            // The TBS comes out as it stands inside the CRL.
            Bytes tbs(static_cast<size_t>(crl.GetTBSSize()));
            ASSERT_EQ(crl.GetTBS(tbs.data()), 0);
            ASSERT_LT(tbs.size(), der.size());
            // The TBS must appear as one contiguous run inside the CRL, so it is handed out
            // unchanged rather than rebuilt.
            EXPECT_TRUE(std::search(der.begin(), der.end(), tbs.begin(), tbs.end()) != der.end());
            // CheckBody works on the raw bytes, so its result does not depend on the mode of the
            // load above.
            EXPECT_EQ(crl.CheckBody(der.data(), static_cast<long>(der.size())), 0);
        }
    }
}

// Lookups of the fixture's revoked serials in every mode; mode 2 keeps no index and lists nothing.
TEST(Crl, LookupsOfTheRevokedFixture) {
    const Bytes der = pki_file("crl-revoked.der");
    const Bytes sixteen = hex_serial({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    for (int mode : kModes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TCRL crl;
        ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), 0);
        // CheckRevokedCert answers 1 for listed and 0 otherwise; in mode 2 every answer is 0.
        const int listed = mode == 2 ? 0 : 1;
        int pos = -1;
        EXPECT_EQ(crl.CheckRevokedCert(0x0AL, &pos), listed);
        EXPECT_EQ(crl.CheckRevokedCert(0xA1B2C3D4L, nullptr), listed);  // five content octets, INTEGER convention
        // The pointer overload, with a serial too long for a long.
        EXPECT_EQ(crl.CheckRevokedCert(sixteen.data(), 16, nullptr), listed);
        EXPECT_EQ(crl.CheckRevokedCert(0x0DL, nullptr), listed);
        EXPECT_EQ(crl.CheckRevokedCert(0x0BL, nullptr), 0);
        // 0x0A00 shares its low octet with the listed 0x0A, yet it is a different integer and is
        // not found.
        EXPECT_EQ(crl.CheckRevokedCert(0x0A00L, nullptr), 0);
        // A 15-octet prefix of the 16-octet serial does not match. existRevCert, unlike
        // CheckRevokedCert, tells "no list kept" apart from "not listed".
        EXPECT_EQ(crl.existRevCert(sixteen.data(), 15, nullptr), mode == 2 ? CRL_ERR_NO_LIST : CRL_ERR_NOT_LISTED);
        if (mode == 2) continue;
        // The entry found carries the serial's own reason.
        pos = crl.findRevCert(reinterpret_cast<const unsigned char*>("\x0A\0\0\0"), 4);
        ASSERT_GE(pos, 0);
        EXPECT_EQ(reason_at(crl, pos), 1);  // keyCompromise
        pos = crl.findRevCert(reinterpret_cast<const unsigned char*>("\x0D\0\0\0"), 4);
        EXPECT_EQ(reason_at(crl, pos), 8);  // removeFromCRL
        pos = crl.findRevCert(sixteen.data(), 16);
        EXPECT_EQ(reason_at(crl, pos), -1);  // revoked without a reason
        // An entry without extensions reports size 0, and reason_at turns that into -1.
        EXPECT_EQ(crl.GetRevCertEntryExtsSize(pos), 0);
        unsigned char dummy[8];
        // Copying empty entry extensions returns a nonzero code, and the code differs: 3 in mode 1
        // and 5 in modes 3 and 4.
        EXPECT_EQ(crl.GetRevCertEntryExts(pos, dummy), mode == 1 ? 3 : 5);
    }
}

// Serials 01 and 01 00 are different integers: each is found with its own entry and reason.
TEST(Crl, SerialOneAndTwoFiftySixAreDistinct) {
    const Bytes der = pki_file("crl-pair.der");
    // Leading octet 0x7F has its top bit clear, so the twenty octets form a positive INTEGER
    // without a 00 prefix.
    Bytes twenty = hex_serial({0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    // Mode 7 is accepted as well and shows the same three entries.
    for (int mode : {1, 3, 4, 7}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TCRL crl;
        ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), 0);
        ASSERT_EQ(crl.GetRevCertsCount(), 3);
        int one = -1, big = -1;
        ASSERT_EQ(crl.CheckRevokedCert(1L, &one), 1);
        ASSERT_EQ(crl.CheckRevokedCert(256L, &big), 1);
        EXPECT_NE(one, big);
        EXPECT_EQ(reason_at(crl, one), 8);  // removeFromCRL
        EXPECT_EQ(reason_at(crl, big), 1);  // keyCompromise
        // Content octets of other lengths denote the same integers.
        EXPECT_EQ(crl.findRevCert(hex_serial({0x01, 0x00}).data(), 2), big);
        EXPECT_EQ(crl.findRevCert(hex_serial({0x00, 0x01}).data(), 2), one);
        // 0x010000 is 65536, an integer the CRL does not list.
        EXPECT_EQ(crl.CheckRevokedCert(0x010000L, nullptr), 0);
        int at = -1;
        ASSERT_EQ(crl.existRevCert(twenty.data(), 20, &at), 0);
        EXPECT_EQ(reason_at(crl, at), 6);  // certificateHold
        // A trailing zero octet multiplies the value by 256, so the 21-octet key names another
        // integer and is not found; pop_back restores the serial for the next mode.
        twenty.push_back(0);
        EXPECT_EQ(crl.CheckRevokedCert(twenty.data(), 21, nullptr), 0);
        twenty.pop_back();
    }
}

// The serial form handed out by the entry getters follows the mode.
TEST(Crl, EntryGettersPerMode) {
    const Bytes der = pki_file("crl-v1.der");  // one entry, serial 2A, 2024-01-02
    for (int mode : {1, 3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TCRL crl;
        ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), 0);
        unsigned value = 0;
        ASSERT_EQ(crl.GetRevCertSerial(0, &value), 0);
        unsigned char buf[8] = {0};
        ASSERT_EQ(crl.GetRevCertSerial(0, buf), 0);
        // Mode 1 hands serials out as a four-octet unsigned; the other modes hand out the content
        // octets, here the single octet 2A.
        if (mode == 1) {
            EXPECT_EQ(crl.GetRevCertSerialSize(0), 4);
            EXPECT_EQ(value, 0x2Au);
        } else {
            EXPECT_EQ(crl.GetRevCertSerialSize(0), 1);
            EXPECT_EQ(buf[0], 0x2A);
        }
        // The "untouched" seed shows whether the getter wrote into the buffer.
        char date[16] = "untouched";
        EXPECT_STREQ(crl.GetRevCertDate(0, date), "20240102030405Z");
        char past[16] = "untouched";
        // For a position past the end the getter returns an empty string and leaves the caller's
        // buffer as it was. Its return is therefore not always the buffer.
        EXPECT_STREQ(crl.GetRevCertDate(1, past), "");
        EXPECT_STREQ(past, "untouched");
        // Positions on both sides of the range give -2.
        EXPECT_EQ(crl.GetRevCertSerialSize(1), -2);
        EXPECT_EQ(crl.GetRevCertSerialSize(-1), -2);
    }
    // Before any load, getters that need a CRL return CRL_ERR_NOT_READY, while CheckRevokedCert
    // still answers "not listed" with 0.
    TCRL empty;
    char date[16];
    EXPECT_STREQ(empty.GetRevCertDate(0, date), "");
    EXPECT_EQ(empty.GetRevCertSerialSize(0), CRL_ERR_NOT_READY);
    EXPECT_EQ(empty.CheckRevokedCert(1L, nullptr), 0);
    EXPECT_EQ(empty.existRevCert(reinterpret_cast<const unsigned char*>("\1\0\0\0"), 4, nullptr), CRL_ERR_NOT_READY);
}

// A list-mode load only reads its input: it works from a read-only mapping, also when it fails.
TEST(Crl, ListModesNeverWriteTheInput) {
    const Bytes der = pki_file("crl-revoked.der");
    // Rounds up to whole pages with room past the DER: 700 octets take one page, exactly 4096 take
    // two.
    const size_t page = 4096, size = (der.size() / page + 1) * page;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::memcpy(map, der.data(), der.size());
    // From here on, any write through ro faults and ends the test, so a successful run proves
    // Set_CRL only read.
    ASSERT_EQ(mprotect(map, size, PROT_READ), 0);
    const unsigned char* ro = static_cast<const unsigned char*>(map);
    for (int mode : kModes) {
        TCRL crl;
        ASSERT_EQ(crl.Set_CRL(mode, ro, static_cast<long>(der.size())), 0) << mode;
        EXPECT_EQ(crl_bytes(crl), der) << mode;
        // Failing loads: cut inside the revoked list and before it.
        EXPECT_NE(crl.Set_CRL(mode, ro, static_cast<long>(der.size()) - 1), 0);
        EXPECT_NE(crl.Set_CRL(mode, ro, 200), 0);
    }
    // The mapped bytes still equal the file, which also shows that a failed load did not write.
    EXPECT_EQ(std::memcmp(ro, der.data(), der.size()), 0);
    munmap(map, size);
}

// Every prefix and every single-octet change of a real CRL loads or fails cleanly in every mode,
// and a failed load leaves the object empty.
TEST(Crl, DamagedInputsFailCleanly) {
    const Bytes der = pki_file("crl-pair.der");
    for (int mode : kModes) {
        TCRL crl;
        for (size_t n = 0; n < der.size(); ++n) {
            // Every strict prefix, from length 0 up, must be refused. After a refusal the object
            // reports size -1 and no entries, even though it is reused across iterations.
            ASSERT_NE(crl.Set_CRL(mode, der.data(), static_cast<long>(n)), 0) << n;
            ASSERT_EQ(crl.GetCRLSize(), -1);
            ASSERT_EQ(crl.GetRevCertsCount(), 0);
        }
        Bytes bad = der;
        for (size_t i = 0; i < bad.size(); ++i) {
            const uint8_t keep = bad[i];
            // XOR with 0x5A flips four bits, so the octet always changes; only one position
            // differs per try.
            bad[i] ^= 0x5A;
            // Some damaged CRLs still load, and their results are not checked. The getters and the
            // lookup only have to run on whatever was loaded.
            if (crl.Set_CRL(mode, bad.data(), static_cast<long>(bad.size())) == 0) {
                for (int k = 0; k < crl.GetRevCertsCount(); ++k) {
                    char date[16];
                    crl.GetRevCertDate(k, date);
                    crl.GetRevCertEntryExtsSize(k);
                }
                crl.CheckRevokedCert(1L, nullptr);
            }
            // Restores the octet so the next try again differs from the original at one position
            // only.
            bad[i] = keep;
        }
    }
}

// TBS validation codes, on hand-made CRLs.
TEST(Crl, ValidationCodes) {
    const Bytes v2 = tlv(0x02, {0x01});
    const Bytes list = tlv(0x30, entry({0x05}));
    // A [0] holding an empty extensions SEQUENCE.
    const Bytes exts = tlv(0xA0, tlv(0x30, {}));
    struct Case {
        const char* what;
        Bytes der;
        int code;
        int listCode;  // modes 2-4 refuse a CRL whose revoked list cannot be walked to with -1
    };
    // code is the mode 1 result and listCode the result in modes 2 to 4. Where the walk to the
    // revoked list meets the bad element first, the list modes answer -1 instead of the finer mode
    // 1 code.
    const Case cases[] = {
        {"minimal v1 without nextUpdate", crl_of(cat({kSha256Rsa, kIssuer, kThis})), 0, 0},
        {"full v2", crl_of(cat({v2, kSha256Rsa, kIssuer, kThis, kNext, list, exts})), 0, 0},
        {"eight TBS elements", crl_of(cat({v2, kSha256Rsa, kIssuer, kThis, kNext, list, list, exts})), -2, -2},
        {"two TBS elements", crl_of(cat({kSha256Rsa, kIssuer})), -2, -1},
        {"extensions with two elements", crl_of(cat({kSha256Rsa, kIssuer, kThis, tlv(0xA0, cat({tlv(0x30, {}), tlv(0x30, {})}))})), -3, -3},
        {"empty algorithm", crl_of(cat({tlv(0x30, {}), kIssuer, kThis})), -5, -5},
        {"algorithm without OID", crl_of(cat({tlv(0x30, tlv(0x05, {})), kIssuer, kThis})), -6, -6},
        {"empty issuer", crl_of(cat({kSha256Rsa, tlv(0x30, {}), kThis})), -7, -7},
        {"thisUpdate not a time", crl_of(cat({kSha256Rsa, kIssuer, tlv(0x04, text("x"))})), -8, -1},
        {"element left over", crl_of(cat({kSha256Rsa, kIssuer, kThis, tlv(0x04, text("x"))})), -9, -1},
        {"outer algorithm differs, no list", crl_of(cat({kSha256Rsa, kIssuer, kThis}), kSha1Rsa), -10, -10},
        {"outer algorithm differs, with list", crl_of(cat({kSha256Rsa, kIssuer, kThis, list}), kSha1Rsa), -10, -10},
        {"two outer elements", tlv(0x30, cat({tlv(0x30, cat({kSha256Rsa, kIssuer, kThis})), kSha256Rsa})), -1, -1},
        {"trailing octet", cat({crl_of(cat({kSha256Rsa, kIssuer, kThis})), {0x00}}), -1, -1},
    };
    for (const Case& c : cases) {
        for (int mode : kModes) {
            TCRL crl;
            EXPECT_EQ(crl.Set_CRL(mode, c.der.data(), static_cast<long>(c.der.size())), mode == 1 ? c.code : c.listCode)
                << c.what << " mode " << mode;
        }
    }
    // A version 1 CRL: no version, positions shifted, nextUpdate "".
    TCRL v1;
    // cases[0] is the minimal CRL: no version, no nextUpdate, no list.
    const Bytes d = cases[0].der;
    // SetCRL takes no mode, and the results below match those of mode 1.
    ASSERT_EQ(v1.SetCRL(d.data(), static_cast<long>(d.size())), 0);
    EXPECT_EQ(v1.GetCRLVersion(), 0);
    char tu[16], nu[16];
    ASSERT_EQ(v1.GetValidity(tu, nu), 0);
    EXPECT_STREQ(tu, "20240101000000Z");
    EXPECT_STREQ(nu, "");
    // -2 means the CRL carries no extensions.
    EXPECT_EQ(v1.GetExtensionsSize(), -2);
    EXPECT_EQ(v1.CheckRevokedCert(5L, nullptr), 0);
}

// BER that is not DER is refused in every mode, inside the revoked list too (which the list
// modes keep opaque), while the DER form of the same CRL loads and writes back unchanged.
TEST(Crl, NonDerEncodingsAreRefusedInEveryMode) {
    // Long form 0x84 with four length octets: valid BER but not DER. Only lengths below 65536 fit,
    // since the top two octets are always zero.
    auto four_octet = [](uint8_t tg, const Bytes& c) {
        const size_t n = c.size();
        return cat({{tg, 0x84, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}, c});
    };
    // Indefinite length 0x80, closed by an end-of-contents 00 00.
    auto indefinite = [](uint8_t tg, const Bytes& c) { return cat({{tg, 0x80}, c, {0x00, 0x00}}); };
    const Bytes v2 = tlv(0x02, {0x01});
    const Bytes date = tlv(0x17, text("231231235959Z"));
    // Entry extensions: one extension SEQUENCE holding the reason OID and the given value.
    auto reason = [](const Bytes& value) {
        return tlv(0x30, tlv(0x30, cat({tlv(0x06, {0x55, 0x1D, 0x15}), value})));
    };
    // The second entry carries a reason: an OCTET STRING wrapping ENUMERATED 1.
    const Bytes entries = cat({entry({0x05}), entry({0x06}, reason(tlv(0x04, tlv(0x0A, {0x01}))))});
    auto tbs_with = [&](const Bytes& alg, const Bytes& list) { return cat({v2, alg, kIssuer, kThis, kNext, list}); };
    const Bytes tbsBody = tbs_with(kSha256Rsa, tlv(0x30, entries));
    const Bytes der = crl_of(tbsBody);
    // The list must be short enough for the one-octet short form. Only then is the 0x81 long form
    // in the "long-form length of the revoked list" case non-minimal, and so not DER.
    ASSERT_LT(entries.size(), 0x80u);
    // An end-of-contents inside a definite-length SEQUENCE, between the OID and the NULL.
    const Bytes algEoc = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), {0x00, 0x00},
                                        tlv(0x05, {})}));
    struct Case {
        const char* what;
        Bytes ber;
    };
    const Case cases[] = {
        {"four-octet length of the CRL", four_octet(0x30, cat({tlv(0x30, tbsBody), kSha256Rsa, kSig}))},
        {"end-of-contents before the NULL parameters", crl_of(tbs_with(algEoc, tlv(0x30, entries)))},
        {"indefinite-length TBS", tlv(0x30, cat({indefinite(0x30, tbsBody), kSha256Rsa, kSig}))},
        {"long-form length of a serial",
         crl_of(tbs_with(kSha256Rsa, tlv(0x30, cat({entries, tlv(0x30, cat({{0x02, 0x81, 0x01, 0x07}, date}))}))))},
        {"long-form length of the revoked list",
         crl_of(tbs_with(kSha256Rsa, cat({{0x30, 0x81, static_cast<uint8_t>(entries.size())}, entries})))},
        {"end-of-contents between entries",
         crl_of(tbs_with(kSha256Rsa, tlv(0x30, cat({entry({0x05}), {0x00, 0x00}, entry({0x07})}))))},
        {"constructed OCTET STRING in entry extensions",
         crl_of(tbs_with(kSha256Rsa, tlv(0x30, entry({0x06}, reason(tlv(0x24, tlv(0x04, tlv(0x0A, {0x01}))))))))},
    };
    // One object serves every case. After the good load, each refused load must return
    // CRL_ERR_FORMAT and leave size -1 and no entries.
    for (int mode : kModes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TCRL crl;
        ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), 0);
        EXPECT_EQ(crl_bytes(crl), der);
        Bytes tbs(static_cast<size_t>(crl.GetTBSSize()));
        ASSERT_EQ(crl.GetTBS(tbs.data()), 0);
        EXPECT_EQ(tbs, tlv(0x30, tbsBody));
        for (const Case& c : cases) {
            EXPECT_EQ(crl.Set_CRL(mode, c.ber.data(), static_cast<long>(c.ber.size())), CRL_ERR_FORMAT) << c.what;
            EXPECT_EQ(crl.GetCRLSize(), -1) << c.what;
            EXPECT_EQ(crl.GetRevCertsCount(), 0) << c.what;
        }
    }
}

// A UTCTime of the years 50-99 is of the twentieth century.
TEST(Crl, UtcTimeCentury) {
    // Years 99, 49 and 50 straddle the 49/50 boundary: 1999, 2049 and 1950.
    const Bytes der = crl_of(cat({kSha256Rsa, kIssuer, tlv(0x17, text("990101000000Z")), tlv(0x17, text("491231235959Z")),
                                  tlv(0x30, tlv(0x30, cat({tlv(0x02, {0x05}), tlv(0x17, text("500101000000Z"))})))}));
    for (int mode : {1, 3, 4}) {
        TCRL crl;
        ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), 0);
        char tu[16], nu[16], rev[16];
        ASSERT_EQ(crl.GetValidity(tu, nu), 0);
        EXPECT_STREQ(tu, "19990101000000Z");
        EXPECT_STREQ(nu, "20491231235959Z");
        EXPECT_STREQ(crl.GetRevCertDate(0, rev), "19500101000000Z");
    }
}

// Entry check: the codes of malformed entries (mode 1 with the check on), and the list-mode
// parse failures that leave the CRL loaded with no usable entry.
TEST(Crl, EntryChecksAndListParseFailures) {
    struct Case {
        Bytes entries;
        int check;  // checkCRLList
        int mode3;
        int mode4;
    };
    const Bytes date = tlv(0x17, text("231231235959Z"));
    // The list modes differ from the check. An empty serial passes mode 4 only, a short date
    // passes both list modes, and a 261-octet serial (with a two-octet long-form length) passes
    // the check and mode 4 but fails mode 3 with -11.
    const Case cases[] = {
        {entry({0x05}), 0, 0, 0},
        {tlv(0x31, cat({tlv(0x02, {5}), date})), CRL_ERR_ENTRY_NOT_SEQ, -11, -20},  // a SET is no entry
        {tlv(0x30, {}), CRL_ERR_ENTRY_SIZE, -11, -20},
        {tlv(0x30, cat({date, tlv(0x02, {5})})), CRL_ERR_ENTRY_SERIAL_POS, -11, -20},
        {tlv(0x30, cat({tlv(0x02, {}), date})), CRL_ERR_ENTRY_SERIAL_EMPTY, -11, 0},
        {tlv(0x30, cat({tlv(0x02, {5}), tlv(0x17, text("2312312359Z"))})), CRL_ERR_ENTRY_DATE_LEN, 0, 0},
        {tlv(0x30, cat({tlv(0x02, {5}), tlv(0x04, {1})})), CRL_ERR_ENTRY_TAG, -11, -20},
        {tlv(0x30, cat({tlv(0x02, {5}), date, tlv(0x04, {1})})), CRL_ERR_ENTRY_TAG, -11, -20},
        {tlv(0x30, cat({tlv(0x02, Bytes(261, 1)), date})), 0, -11, 0},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case& c = cases[k];
        // The damaged entry stands second, after a good one.
        const Bytes der = crl_of(cat({kSha256Rsa, kIssuer, kThis, tlv(0x30, cat({entry({0x07}), c.entries}))}));
        TCRL crl;
        // SetCRL loads the CRL whatever its second entry holds; the entry check runs only through
        // checkTBS(true).
        ASSERT_EQ(crl.SetCRL(der.data(), static_cast<long>(der.size())), 0) << k;
        EXPECT_EQ(crl.checkTBS(true), c.check) << k;
        for (int mode : {3, 4}) {
            const int want = mode == 3 ? c.mode3 : c.mode4;
            // Reloads the same object in each list mode.
            ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), want) << k << " mode " << mode;
            // Version 0 because the TBS has no version field; a nonzero load result still leaves
            // the CRL loaded.
            EXPECT_EQ(crl.GetCRLVersion(), 0);  // loaded and ready either way
            // After a list parse failure no entry is usable, not even the good 07.
            if (want) {
                EXPECT_EQ(crl.GetRevCertsCount(), 0);
                EXPECT_EQ(crl.CheckRevokedCert(7L, nullptr), 0);
            }
        }
    }
}

// Mode 3 indexes a repeated serial once; mode 4 keeps every entry in CRL order.
TEST(Crl, RepeatedSerials) {
    // The entries are 09, 05, 00 09 (a non-minimal nine) and 07: three distinct integers, one of
    // them twice.
    const Bytes der = crl_of(cat({kSha256Rsa, kIssuer, kThis,
                                  tlv(0x30, cat({entry({0x09}), entry({0x05}), entry({0x00, 0x09}), entry({0x07})}))}));
    TCRL crl;
    ASSERT_EQ(crl.Set_CRL(3, der.data(), static_cast<long>(der.size())), 0);
    // Mode 3 keeps the three distinct integers, sorted: 5, 7, 9.
    ASSERT_EQ(crl.GetRevCertsCount(), 3);
    unsigned char* p = nullptr;
    long n = 0;
    const int order[] = {5, 7, 9};  // index order
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(crl.GetRevCertSerial(i, &p, &n), 0);
        // The last octet carries the value for both 09 and 00 09.
        EXPECT_EQ(p[n - 1], order[i]);
        // Looking up a handed-out serial returns that same index position.
        EXPECT_EQ(crl.findRevCert(p, n), i);
    }
    // The merging shows only in the index; the written CRL is the loaded bytes.
    EXPECT_EQ(crl_bytes(crl), der);
    ASSERT_EQ(crl.Set_CRL(4, der.data(), static_cast<long>(der.size())), 0);
    // Mode 4 keeps all four entries in CRL order, so 07 is at position 3.
    EXPECT_EQ(crl.GetRevCertsCount(), 4);
    EXPECT_EQ(crl.findRevCert(reinterpret_cast<const unsigned char*>("\x07\0\0\0"), 4), 3);
    ASSERT_EQ(crl.SetCRL(der.data(), static_cast<long>(der.size())), 0);
    EXPECT_EQ(crl.GetRevCertsCount(), 4);
    // With the repeat kept, 09 is found at its first occurrence, position 0.
    EXPECT_EQ(crl.findRevCert(reinterpret_cast<const unsigned char*>("\x09\0\0\0"), 4), 0);
}

// A CRL built here and signed by openssl verifies with openssl, then loads in every mode.
TEST(Crl, BuiltCrlSignedByOpensslVerifies) {
    const Bytes fixture = pki_file("crl-revoked.der");
    TCRL src;
    // The fixture supplies the issuer name and CRL extensions for the built CRL.
    ASSERT_EQ(src.SetCRL(fixture.data(), static_cast<long>(fixture.size())), 0);
    Bytes issuer(static_cast<size_t>(src.GetIssuerNameSize()));
    ASSERT_EQ(src.GetIssuerName(issuer.data()), 0);
    Bytes crlExts(static_cast<size_t>(src.GetExtensionsSize()));
    ASSERT_EQ(src.GetExtensions(crlExts.data()), 0);

    const Bytes reason = tlv(0x30, tlv(0x30, cat({tlv(0x06, {0x55, 0x1D, 0x15}), tlv(0x04, tlv(0x0A, {0x01}))})));
    TCRL crl;
    // Setters refuse with CRL_ERR_NOT_READY until CreateTBS has started a TBS.
    EXPECT_EQ(crl.SetSignAlgorithm("1.2.643.7.1.1.3.2"), CRL_ERR_NOT_READY);
    ASSERT_EQ(crl.CreateTBS(), 0);
    ASSERT_EQ(crl.SetSignAlgorithm("1.2.643.7.1.1.3.2"), 0);
    ASSERT_EQ(crl.SetIssuerName(issuer.data()), 0);
    // A twelve-character date is refused with -2, and a bad nextUpdate with -3.
    EXPECT_EQ(crl.SetValidity("202401010000", nullptr), -2);
    EXPECT_EQ(crl.SetValidity("20240101000000Z", "bad"), -3);
    ASSERT_EQ(crl.SetValidity("20240101000000Z", nullptr), 0);
    // The thirteen-character UTCTime form is accepted as well as the fifteen-character one.
    ASSERT_EQ(crl.AddRevokedCert(0x0Au, "240101000000Z", reason.data()), 0);
    const Bytes big = hex_serial({0x01, 0x00});
    ASSERT_EQ(crl.AddRevokedCert(big.data(), 2, "20240102000000Z", nullptr), 0);
    ASSERT_EQ(crl.AddRevokedCert(1u, "20240103000000Z", nullptr), 0);  // 01 is not 01 00
    ASSERT_EQ(crl.AddRevokedCert(99u, "20240103000000Z", nullptr), 0);
    // A repeated serial gives -5, a bad date -4, a null serial -3, and extensions holding an OCTET
    // STRING where an extension SEQUENCE stands give -7.
    EXPECT_EQ(crl.AddRevokedCert(0x0Au, "20240104000000Z", nullptr), -5);
    EXPECT_EQ(crl.AddRevokedCert(big.data(), 2, "bad", nullptr), -4);
    EXPECT_EQ(crl.AddRevokedCert(nullptr, 2, "20240104000000Z", nullptr), -3);
    const Bytes badExts = tlv(0x30, tlv(0x04, {0x01}));
    EXPECT_EQ(crl.AddRevokedCert(7u, "20240104000000Z", badExts.data()), -7);
    // Only the first four adds succeeded: 0x0A, 256, 1 and 99, in that order.
    EXPECT_EQ(crl.GetRevCertsCount(), 4);
    // Deletes serial 1 from position 2; a second delete of the same serial gives -3.
    ASSERT_EQ(crl.DelRevokedCert(1L), 0);  // position 2: 99 moves down
    EXPECT_EQ(crl.DelRevokedCert(1L), -3);
    // 0x63 is 99, now at position 2.
    EXPECT_EQ(crl.findRevCert(reinterpret_cast<const unsigned char*>("\x63\0\0\0"), 4), 2);
    EXPECT_EQ(crl.findRevCert(big.data(), 2), 1);
    ASSERT_EQ(crl.SetExtensions(crlExts.data()), 0);

    // nextUpdate was never set: it goes at the size call.
    const long tbsSize = crl.GetTBSSize();
    ASSERT_GT(tbsSize, 0);
    char tu[16], nu[16];
    ASSERT_EQ(crl.GetValidity(tu, nu), 0);
    EXPECT_STREQ(tu, "20240101000000Z");
    EXPECT_STREQ(nu, "");
    // After GetTBSSize, even a well-formed nextUpdate is refused with -3.
    EXPECT_EQ(crl.SetValidity("20240101000000Z", "20240201000000Z"), -3);
    Bytes tbs(static_cast<size_t>(tbsSize));
    ASSERT_EQ(crl.GetTBS(tbs.data()), 0);
    {
        // The temporary stream is flushed and closed when the full expression ends, so the file is
        // complete before openssl reads it.
        std::ofstream(pki_dir() + "/built-tbs.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(tbs.data()), static_cast<std::streamsize>(tbs.size()));
    }
    // The command names its files bare: the key, the signature and built-tbs.der written to
    // pki_dir.
    ASSERT_EQ(pki_openssl("openssl dgst -md_gost12_256 -sign ca2012.key -out built.sig built-tbs.der"), 0);
    const Bytes sig = pki_file("built.sig");
    ASSERT_EQ(sig.size(), 64u);
    // The 64 octets go in exactly as openssl wrote them.
    ASSERT_EQ(crl.AddSignature(sig.data(), static_cast<long>(sig.size())), 0);
    const Bytes out = crl_bytes(crl);
    ASSERT_FALSE(out.empty());
    {
        std::ofstream(pki_dir() + "/built-crl.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    // openssl checks the signature over the TBS bytes that were handed out above.
    EXPECT_EQ(pki_openssl("openssl crl -inform DER -in built-crl.der -CAfile ca2012.pem -noout 2>&1 | grep -q 'verify OK'"), 0);

    // The CRL without nextUpdate loads in every mode.
    for (int mode : kModes) {
        TCRL back;
        ASSERT_EQ(back.Set_CRL(mode, out.data(), static_cast<long>(out.size())), 0) << mode;
        EXPECT_EQ(crl_bytes(back), out);
        ASSERT_EQ(back.GetValidity(tu, nu), 0);
        EXPECT_STREQ(nu, "");
        // 0x0A and 256 are found in every mode but 2; serial 1 was deleted.
        EXPECT_EQ(back.CheckRevokedCert(0x0AL, nullptr), mode == 2 ? 0 : 1);
        EXPECT_EQ(back.CheckRevokedCert(1L, nullptr), 0);
        EXPECT_EQ(back.CheckRevokedCert(256L, nullptr), mode == 2 ? 0 : 1);
        // Only mode 1 can be edited; the list modes refuse with CRL_ERR_LIST_MODE.
        EXPECT_EQ(back.AddRevokedCert(5u, "20240101000000Z", nullptr), mode == 1 ? 0 : CRL_ERR_LIST_MODE);
        long n = 0;
        unsigned char* bits = nullptr;
        ASSERT_EQ(back.GetSignature(&bits, &n), 0);
        ASSERT_EQ(n, 64);
        // The pointer form hands out the stored BIT STRING octets, which are the reverse of
        // openssl's order for this algorithm.
        for (long i = 0; i < n; ++i) ASSERT_EQ(bits[i], sig[static_cast<size_t>(n - 1 - i)]);  // reversed
        Bytes stored(64);
        // A too-small length gives -3 and sets n to the 64 octets needed; the copy that follows
        // comes back in openssl's order.
        n = 10;
        EXPECT_EQ(back.GetSignature(stored.data(), &n), -3);
        EXPECT_EQ(n, 64);
        ASSERT_EQ(back.GetSignature(stored.data(), &n), 0);
        EXPECT_EQ(stored, sig);
    }
}

// Dates, renumbering and the signature byte order of the builder.
TEST(Crl, BuilderDatesAndSignatureOrder) {
    TCRL crl;
    ASSERT_EQ(crl.CreateTBS(), 0);
    ASSERT_EQ(crl.SetSignAlgorithm("1.3.6.1.4.1.6801.1.1.2"), 0);
    ASSERT_EQ(crl.SetIssuerNameStr("CN=Builder,O=Test,C=KZ"), 0);
    ASSERT_EQ(crl.SetValidity("20491231235959Z", "20500101000000Z"), 0);
    // Serials 10 to 50, all revoked in 1950, which needs the UTCTime form.
    for (unsigned s = 1; s <= 5; ++s) ASSERT_EQ(crl.AddRevokedCert(s * 10, "19500101000000Z", nullptr), 0);
    // Deletes by position; after the delete only positions 0 to 3 exist, so position 4 gives -1.
    ASSERT_EQ(crl.DelRevokedCertNum(2), 0);  // serial 30
    EXPECT_EQ(crl.DelRevokedCertNum(4), -1);
    const int want[] = {10, 20, 40, 50};
    for (int i = 0; i < 4; ++i) {
        unsigned v = 0;
        ASSERT_EQ(crl.GetRevCertSerial(i, &v), 0);
        EXPECT_EQ(v, static_cast<unsigned>(want[i]));
        // The four-octet key is taken from &v, the unsigned just handed out.
        EXPECT_EQ(crl.findRevCert(reinterpret_cast<unsigned char*>(&v), 4), i);
    }
    ASSERT_EQ(crl.AddSignature(reinterpret_cast<const unsigned char*>("\x01\x02\x03"), 3), 0);
    unsigned char* bits = nullptr;
    long n = 0;
    ASSERT_EQ(crl.GetSignature(&bits, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::memcmp(bits, "\x01\x02\x03", 3), 0);  // this algorithm keeps the stored order

    // As in the previous test, the TBS is sized before the CRL size is read.
    ASSERT_GT(crl.GetTBSSize(), 0);
    Bytes der(static_cast<size_t>(crl.GetCRLSize()));
    ASSERT_EQ(crl.GetCRL(der.data()), 0);
    // 2049 is stored as UTCTime, 2050 as GeneralizedTime; both come back with 15 characters.
    auto holds = [&der](const Bytes& part) { return std::search(der.begin(), der.end(), part.begin(), part.end()) != der.end(); };
    // Tag 0x17 is UTCTime and 0x18 GeneralizedTime.
    EXPECT_TRUE(holds(tlv(0x17, text("491231235959Z"))));
    EXPECT_TRUE(holds(tlv(0x18, text("20500101000000Z"))));
    EXPECT_TRUE(holds(tlv(0x17, text("500101000000Z"))));
    TCRL back;
    ASSERT_EQ(back.Set_CRL(3, der.data(), static_cast<long>(der.size())), 0);
    char tu[16], nu[16], rev[16];
    ASSERT_EQ(back.GetValidity(tu, nu), 0);
    EXPECT_STREQ(tu, "20491231235959Z");
    EXPECT_STREQ(nu, "20500101000000Z");
    EXPECT_STREQ(back.GetRevCertDate(0, rev), "19500101000000Z");
    EXPECT_EQ(back.GetExtensionsSize(), -2);  // the empty [0] was dropped
}

// The structural check without a tree.
TEST(Crl, CheckBodyCodes) {
    // A v2 CRL with one entry; each case below damages one part of it.
    const Bytes good = crl_of(cat({tlv(0x02, {1}), kSha256Rsa, kIssuer, kThis, kNext, tlv(0x30, entry({5}))}));
    struct Case {
        Bytes der;
        int code;
    };
    // The damaged parts: last octet cut (-1), outer SET (-2), TBS SET (-3), TBS algorithm SET
    // (-4), issuer SET (-6), thisUpdate OCTET STRING (-8), outer algorithm SET (-9), and the
    // signature an OCTET STRING or absent (both -11).
    const Case cases[] = {
        {good, 0},
        {Bytes(good.begin(), good.end() - 1), -1},
        {cat({{0x31}, Bytes(good.begin() + 1, good.end())}), -2},
        {tlv(0x30, cat({tlv(0x31, {}), kSha256Rsa, kSig})), -3},
        {crl_of(cat({tlv(0x31, {}), kIssuer, kThis})), -4},
        {crl_of(cat({kSha256Rsa, tlv(0x31, {}), kThis})), -6},
        {crl_of(cat({kSha256Rsa, kIssuer, tlv(0x04, {})})), -8},
        {tlv(0x30, cat({tlv(0x30, cat({kSha256Rsa, kIssuer, kThis})), tlv(0x31, {}), kSig})), -9},
        {tlv(0x30, cat({tlv(0x30, cat({kSha256Rsa, kIssuer, kThis})), kSha256Rsa, tlv(0x04, {})})), -11},
        {tlv(0x30, cat({tlv(0x30, cat({kSha256Rsa, kIssuer, kThis})), kSha256Rsa})), -11},
    };
    // One object serves every case, since CheckBody needs no loaded CRL.
    TCRL crl;
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
        EXPECT_EQ(crl.CheckBody(cases[k].der.data(), static_cast<long>(cases[k].der.size())), cases[k].code) << k;
}

// The revoked-list walk: its codes, and locking and unlocking a writable copy.
TEST(Crl, RevokedListLock) {
    Bytes der = crl_of(cat({kSha256Rsa, kIssuer, kThis, kNext, tlv(0x30, entry({5}))}));
    const Bytes original = der;
    TCRL crl;
    // With 1 the walk changes der in place, and with 0 it restores the exact original bytes.
    ASSERT_EQ(crl.num_list_lock(der.data(), static_cast<long>(der.size()), false, 1), 0);
    EXPECT_NE(der, original);
    ASSERT_EQ(crl.num_list_lock(der.data(), static_cast<long>(der.size()), false, 0), 0);
    EXPECT_EQ(der, original);
    Bytes noList = crl_of(cat({kSha256Rsa, kIssuer, kThis, kNext}));
    // A TBS that ends after nextUpdate has no list to walk.
    EXPECT_EQ(crl.num_list_lock(noList.data(), static_cast<long>(noList.size()), false, 1), CRL_LOCK_NO_LIST);
    EXPECT_EQ(crl.num_list_lock(der.data(), static_cast<long>(der.size()) - 1, false, 1), CRL_LOCK_LENGTH);
    Bytes badTime = crl_of(cat({kSha256Rsa, kIssuer, tlv(0x04, {}), tlv(0x30, {})}));
    // An OCTET STRING where thisUpdate stands is reported before any list is sought.
    EXPECT_EQ(crl.num_list_lock(badTime.data(), static_cast<long>(badTime.size()), false, 1), CRL_LOCK_THIS_UPDATE);
    // A list header claiming more than the TBS holds is malformed.
    Bytes overrun = crl_of(cat({kSha256Rsa, kIssuer, kThis, Bytes{0x30, 0x7F}}));
    EXPECT_EQ(crl.num_list_lock(overrun.data(), static_cast<long>(overrun.size()), false, 1), CRL_LOCK_LENGTH);
    int count = -1;
    const Bytes two = cat({entry({1}), entry({2})});
    // list_count counts the entry TLVs of a bare run without the list's SEQUENCE. It takes a
    // non-const pointer, hence the const_cast. Cutting the last octet breaks the second entry.
    EXPECT_EQ(crl.list_count(const_cast<uint8_t*>(two.data()), static_cast<long>(two.size()), &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(crl.list_count(const_cast<uint8_t*>(two.data()), static_cast<long>(two.size()) - 1, &count), CRL_LIST_NOT_SEQ);
}

// Long serials that share their first octets are told apart by every lookup.
TEST(Crl, LongSerialsSharingAPrefix) {
    Bytes entries;
    std::vector<Bytes> serials;
    for (int i = 0; i < 40; ++i) {
        // Eleven octets. The tenth, i*5, runs from 0 to 195 and keeps the long serials distinct.
        // Every third serial is cut to the nine shared octets, so those fourteen are one repeated
        // serial.
        Bytes s = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, static_cast<uint8_t>(i * 5), 0x01};
        if (i % 3 == 0) s.resize(9);  // a shorter one with the same start
        serials.push_back(s);
        entries = cat({entries, entry(s)});
    }
    const Bytes der = crl_of(cat({kSha256Rsa, kIssuer, kThis, tlv(0x30, entries)}));
    for (int mode : {1, 3, 4}) {
        TCRL crl;
        ASSERT_EQ(crl.Set_CRL(mode, der.data(), static_cast<long>(der.size())), 0);
        // Each lookup must land on an entry whose serial equals the key exactly, not merely on one
        // sharing its start.
        for (const Bytes& s : serials) {
            const int at = crl.findRevCert(s.data(), static_cast<long>(s.size()));
            ASSERT_GE(at, 0) << mode;
            unsigned char* p = nullptr;
            long n = 0;
            ASSERT_EQ(crl.GetRevCertSerial(at, &p, &n), 0);
            EXPECT_EQ(Bytes(p, p + n), s) << mode;
        }
        // serials[1] is a long one; with its last octet changed to 02 it is absent.
        Bytes missing = serials[1];
        missing.back() = 0x02;
        EXPECT_EQ(crl.findRevCert(missing.data(), static_cast<long>(missing.size())), CRL_ERR_NOT_LISTED) << mode;
        // An eight-octet prefix of listed serials is not itself listed.
        missing.resize(8);
        EXPECT_EQ(crl.findRevCert(missing.data(), static_cast<long>(missing.size())), CRL_ERR_NOT_LISTED) << mode;
    }
}

// The fixture CRLs these tests read carry what the tests assume.
TEST(Crl, FixtureCrlsVerifyWithOpenssl) {
    for (const char* f : {"crl-pair.der", "crl-v1.der"})
        EXPECT_EQ(pki_openssl(std::string("openssl crl -inform DER -in ") + f + " -CAfile ca2012.pem -noout 2>&1 | grep -q 'verify OK'"), 0) << f;
    EXPECT_EQ(pki_openssl("openssl crl -inform DER -in crl-v1.der -noout -text | grep -q 'Version 1'"), 0);
    // The pair fixture holds the two-octet serial 01 00 that the distinct-serials test relies on.
    EXPECT_EQ(pki_openssl("openssl asn1parse -inform DER -in crl-pair.der | grep -q 'INTEGER *:0100$'"), 0);
}
