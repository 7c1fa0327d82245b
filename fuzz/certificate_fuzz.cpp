// Any byte string as a certificate: the parser answers a code; a parsed certificate answers
// every getter, writes back exactly the octets it was given, and its names and extensions
// load on their own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tcertificate.h"
#include "textensions.h"
#include "trdname.h"

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TCertificate c;
    const int rc = c.SetCertificate(data, static_cast<long>(size));
    if (rc) {
        check(!c.IsReady() && c.GetCertificateSize() == 0);
        return 0;
    }
    std::vector<uint8_t> out(static_cast<size_t>(c.GetCertificateSize()));
    check(out.size() == size && c.GetCertificate(out.data()) == 0 && std::memcmp(out.data(), data, size) == 0);
    int version = 0;
    check(c.GetVersion(&version) == 0 && version >= 0 && version <= 2);
    unsigned char* p = nullptr;
    long n = 0;
    unsigned int v = 0;
    check(c.GetSerialNumber(&p, &n) == 0 && c.GetSerialNumber(&v) == 0);
    char* alg = nullptr;
    c.GetSignAlgorithm(&alg);
    char nb[16], na[16];
    c.GetValidity(nb, na);
    c.GetIssuerUniqID(&p, &n);
    c.GetSubjectUniqID(&p, &n);
    char* p1 = nullptr;
    char* p2 = nullptr;
    c.GetSubjectKeyInfo(&alg, &p, &n);
    c.GetSubjectKeyInfoEx(&p1, &p2);
    long sig = 0;
    check(c.GetSignature(static_cast<unsigned char*>(nullptr), &sig) == 0);
    std::vector<uint8_t> sigbuf(static_cast<size_t>(sig) + 1);
    check(c.GetSignature(sigbuf.data(), &sig) == 0);

    std::vector<uint8_t> name(static_cast<size_t>(c.GetSubjectNameSize()));
    check(c.GetSubjectName(name.data()) == 0);
    TRDName rdn;
    check(rdn.SetNameFullASN(name.data(), static_cast<long>(name.size())) == 0);
    rdn.GetNameFullStr();

    const long ext_size = c.GetExtensionsSize();
    if (ext_size > 0) {
        std::vector<uint8_t> ext(static_cast<size_t>(ext_size));
        check(c.GetExtensions(ext.data()) == 0);
        TExtensions e;
        check(e.SetExtensionsFullASN(ext.data(), ext_size) == 0);
        std::vector<uint8_t> buf(static_cast<size_t>(ext_size) + 16);
        const long ski = e.GetSubjectKeyIDSize();
        if (ski >= 0) check(e.GetSubjectKeyID(buf.data()) == 0);
        for (int part = 0; part < 3; ++part)
            if (e.GetAuthKeyIDPartSize(part) >= 0) check(e.GetAuthKeyIDPartVal(part, buf.data()) == 0);
        unsigned int bits = 0;
        e.GetKeyUsage(&bits);
        bool ca = false;
        int path = 0;
        e.GetBasicConstraints(&ca, &path);
        char** list = nullptr;
        int count = 0;
        e.GetExtenKeyUsage(&list, &count);
        e.GetCertPolicies(&list, &count);
        e.GetExtensionsList(&list, &count);
        e.GetCriticalExtensionsList(&list, &count);
        char text[256];
        e.GetHoldInstuctionCode(text);
        e.GetInvalidityDate(text);
        int reason = 0;
        e.GetRevocationReason(&reason);
        if (e.GetCRLNumberSize() >= 0) e.GetCRLNumber(buf.data());
    }
    std::vector<uint8_t> tbs(static_cast<size_t>(c.GetTBSSize()));
    check(c.GetTBS(tbs.data()) == 0);
    return 0;
}
