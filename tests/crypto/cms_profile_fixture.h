// Parties of the message-profile tests: a CA and four users (alice the author, bob and carol
// the recipients, eve a third party) of the test PKI in stand-in containers, with helpers
// that wrap session keys, sign and read certificate fields through the library's own
// certificate parser.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crt_verify.h"
#include "foundation/provider/kcsp_standin_fixture.h"
#include "tcertificate.h"
#include "testpki/testpki.h"
#include "trdname.h"
#include "tscsp.h"

namespace zelto::test {

namespace tp = zelto::testpki;

// A verifier of its own for the scope: the process-wide one keeps a loaded CA until it
// expires, and every test mints a CA of its own.
class ScopedVerifier {
public:
    ScopedVerifier() : saved_(cert_vrf) { cert_vrf = &own_; }
    ~ScopedVerifier() { cert_vrf = saved_; }
    ScopedVerifier(const ScopedVerifier&) = delete;
    ScopedVerifier& operator=(const ScopedVerifier&) = delete;

    // Loads the CA (a certificate is verified only through one): the verifier's code.
    int trust(const tp::Bytes& ca) { return own_.SetCA(ca.data(), ca.size()); }

private:
    TCRTVERIFY own_;
    TCRTVERIFY* saved_;
};

struct CertFields {
    std::string subject;  // text, leaf first
    tp::Bytes serial;     // INTEGER convention of the certificate parser
};

inline CertFields cert_fields(const tp::Bytes& der) {
    CertFields f;
    TCertificate c;
    if (c.SetCertificate(der.data(), static_cast<long>(der.size())) != 0) return f;
    tp::Bytes name(static_cast<size_t>(c.GetSubjectNameSize()));
    if (c.GetSubjectName(name.data()) == 0) {
        TRDName n;
        if (n.SetNameFullASN(name.data(), static_cast<long>(name.size())) == 0) f.subject = n.GetNameFullStr();
    }
    unsigned char* sn = nullptr;
    long snLen = 0;
    if (c.GetSerialNumber(&sn, &snLen) == 0) f.serial.assign(sn, sn + snLen);
    return f;
}

inline long len_of(const tp::Bytes& b) { return static_cast<long>(b.size()); }

// Output of an openssl command run on der (written to a file in dir).
inline std::string openssl_text(const std::string& dir, const tp::Bytes& der, const std::string& args) {
    const std::string path = dir + "/in.der";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    fwrite(der.data(), 1, der.size(), f);
    fclose(f);
    const std::string cmd = "openssl " + args + " -in '" + path + "' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Signature of data by the signature key of the container's user.
inline tp::Bytes sign_with(const char* container, const unsigned char* data, long len) {
    TSCSP csp;
    EXPECT_EQ(csp.InitCSP(container, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    tp::Bytes sig(TSCSP_SIGNATURE_BUFFER);
    long sigLen = 0;
    EXPECT_EQ(csp.SignData(data, len, sig.data(), &sigLen), 0);
    sig.resize(static_cast<size_t>(sigLen));
    return sig;
}

inline int check_with(const tp::Bytes& cert, const unsigned char* data, long len, const unsigned char* sig,
                      long sigLen) {
    TSCSP csp;
    return csp.CheckData(data, len, sig, sigLen, cert.data(), len_of(cert));
}

class CmsProfileTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        if (HasFatalFailure()) return;
        pki_ = std::make_unique<tp::TestPki>(root());
        ASSERT_EQ(pki_->MintCA(tp::CaSpec{}, &ca_), 0) << pki_->lastError();
        for (auto [name, out] : {std::pair{"alice", &alice_}, {"bob", &bob_}, {"carol", &carol_}, {"eve", &eve_}})
            ASSERT_EQ(pki_->MintUser(spec_for(name), out), 0) << pki_->lastError();
    }

    // The user of a container; suites change the subjects here.
    virtual tp::UserSpec spec_for(const char* container) {
        tp::UserSpec spec;
        spec.container = container;
        return spec;
    }

    // The session key of a fresh provider context of the author wrapped for each certificate.
    std::vector<tp::Bytes> wrap_for(TSCSP& author, const std::vector<const tp::Bytes*>& certs) {
        std::vector<tp::Bytes> keys(certs.size(), tp::Bytes(TSCSP_BLOB_BUFFER));
        std::vector<unsigned char*> c, out;
        std::vector<long> lens, outLens(certs.size());
        for (size_t i = 0; i < certs.size(); ++i) {
            c.push_back(const_cast<unsigned char*>(certs[i]->data()));
            lens.push_back(len_of(*certs[i]));
            out.push_back(keys[i].data());
        }
        EXPECT_EQ(author.ExportSesKeys(c.data(), lens.data(), static_cast<int>(c.size()), out.data(), outLens.data()),
                  0);
        for (size_t i = 0; i < keys.size(); ++i) keys[i].resize(static_cast<size_t>(outLens[i]));
        return keys;
    }

    std::unique_ptr<tp::TestPki> pki_;
    tp::Bytes ca_;
    tp::UserCerts alice_, bob_, carol_, eve_;
};

}  // namespace zelto::test
