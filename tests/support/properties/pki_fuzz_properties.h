// What must hold for any byte string given to the certificate parser and the name loader.
// The fuzz targets call these, and the unit tests replay the committed corpora through
// them. Each returns false when a property breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tcertificate.h"
#include "textensions.h"
#include "trdname.h"

namespace zelto::test {

// A certificate that parses writes back exactly its octets, answers every getter, and its
// subject name and extensions load on their own.
inline bool certificate_properties(const uint8_t* data, size_t size) {
    bool ok = true;
    TCertificate c;
    const int rc = c.SetCertificate(data, static_cast<long>(size));
    if (rc) {
        ok &= (!c.IsReady() && c.GetCertificateSize() == 0);
        return ok;
    }
    std::vector<uint8_t> out(static_cast<size_t>(c.GetCertificateSize()));
    ok &= (out.size() == size && c.GetCertificate(out.data()) == 0 && std::memcmp(out.data(), data, size) == 0);
    int version = 0;
    ok &= (c.GetVersion(&version) == 0 && version >= 0 && version <= 2);
    unsigned char* p = nullptr;
    long n = 0;
    unsigned int v = 0;
    ok &= (c.GetSerialNumber(&p, &n) == 0 && c.GetSerialNumber(&v) == 0);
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
    ok &= (c.GetSignature(static_cast<unsigned char*>(nullptr), &sig) == 0);
    std::vector<uint8_t> sigbuf(static_cast<size_t>(sig) + 1);
    ok &= (c.GetSignature(sigbuf.data(), &sig) == 0);

    std::vector<uint8_t> name(static_cast<size_t>(c.GetSubjectNameSize()));
    ok &= (c.GetSubjectName(name.data()) == 0);
    TRDName rdn;
    ok &= (rdn.SetNameFullASN(name.data(), static_cast<long>(name.size())) == 0);
    rdn.GetNameFullStr();

    const long ext_size = c.GetExtensionsSize();
    if (ext_size > 0) {
        std::vector<uint8_t> ext(static_cast<size_t>(ext_size));
        ok &= (c.GetExtensions(ext.data()) == 0);
        TExtensions e;
        ok &= (e.SetExtensionsFullASN(ext.data(), ext_size) == 0);
        std::vector<uint8_t> buf(static_cast<size_t>(ext_size) + 16);
        const long ski = e.GetSubjectKeyIDSize();
        if (ski >= 0) ok &= (e.GetSubjectKeyID(buf.data()) == 0);
        for (int part = 0; part < 3; ++part)
            if (e.GetAuthKeyIDPartSize(part) >= 0) ok &= (e.GetAuthKeyIDPartVal(part, buf.data()) == 0);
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
    ok &= (c.GetTBS(tbs.data()) == 0);
    return ok;
}

// The loader answers a code; a loaded name prints, writes DER that loads again to the same
// DER, and answers its lookups; the tree-less printer reads only the given octets.
inline bool name_loader_properties(const uint8_t* data, size_t size) {
    bool ok = true;
    const long len = static_cast<long>(size);
    TRDName fast;
    fast.GetFastStrFromASN(data, len);

    TRDName n;
    const int rc = n.SetNameFullASN(data, len);
    ok &= (rc == 0 || rc == RDN_ERR_STRUCTURE || rc == RDN_ERR_NOT_DER);
    if (rc) {
        ok &= (n.GetNamePartCount() == 0);
        return ok;
    }
    n.GetNameFullStr();
    for (int i = 0; i < n.GetNamePartCount(); ++i) {
        n.GetNamePartValue(i);
        n.HaveNamePart(0, n.GetNamePartOID(i));
    }
    n.GetNamePart(1, "CN");
    std::vector<uint8_t> der(static_cast<size_t>(n.GetNameSizeASN()));
    ok &= (n.GetNameFullASN(der.data()) == 0);
    TRDName again;
    ok &= (again.SetNameFullASN(der.data(), static_cast<long>(der.size())) == 0);
    std::vector<uint8_t> der2(static_cast<size_t>(again.GetNameSizeASN()));
    ok &= (again.GetNameFullASN(der2.data()) == 0 && der2 == der);
    // A printable name must still print from its DER without a tree.
    again.GetFastStrFromASN(der.data(), static_cast<long>(der.size()));
    return ok;
}

}  // namespace zelto::test
