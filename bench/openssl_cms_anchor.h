// The anchor of the benchmarks that sign and check messages: OpenSSL's CMS_sign, a DER round
// trip and CMS_verify with a GOST R 34.10-2012 key through the gost engine (no chain check).
#pragma once

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/pki/gost_pki.h"

namespace zelto::bench {

class OpensslCmsAnchor {
public:
    OpensslCmsAnchor() : cert_(nullptr, X509_free), certs_(sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_free(s); }) {
        if (!zelto::test::loadGostEngine()) return;
        ca_ = std::make_unique<zelto::test::GostCa>("Bench Signer");
        const std::vector<uint8_t> der = ca_->der();
        const unsigned char* q = der.data();
        cert_.reset(d2i_X509(nullptr, &q, static_cast<long>(der.size())));
        if (cert_ && certs_) sk_X509_push(certs_.get(), cert_.get());
    }
    bool ready() const { return cert_ && certs_ && ca_; }

    // Signs len bytes of data (detached: without the content and the certificate, the data
    // handed to the check again), writes and reads the DER, and checks the signature.
    bool signVerify(const void* data, int len, bool detached) {
        const int flags = CMS_BINARY | CMS_NOSMIMECAP | (detached ? CMS_DETACHED | CMS_NOCERTS : 0);
        BIO* in = BIO_new_mem_buf(data, len);
        CMS_ContentInfo* cms = CMS_sign(cert_.get(), ca_->key(), nullptr, in, flags);
        BIO_free(in);
        unsigned char* out = nullptr;
        const int n = cms ? i2d_CMS_ContentInfo(cms, &out) : -1;
        CMS_ContentInfo_free(cms);
        const unsigned char* r = out;
        CMS_ContentInfo* back = n > 0 ? d2i_CMS_ContentInfo(nullptr, &r, n) : nullptr;
        BIO* dcont = detached ? BIO_new_mem_buf(data, len) : nullptr;
        BIO* content = detached ? nullptr : BIO_new(BIO_s_mem());
        const int ok = back && CMS_verify(back, certs_.get(), nullptr, dcont, content,
                                          (flags & ~CMS_NOCERTS) | CMS_NO_SIGNER_CERT_VERIFY);
        BIO_free(dcont);
        BIO_free(content);
        CMS_ContentInfo_free(back);
        OPENSSL_free(out);
        return ok == 1;
    }

private:
    std::unique_ptr<zelto::test::GostCa> ca_;
    std::unique_ptr<X509, decltype(&X509_free)> cert_;
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> certs_;
};

}  // namespace zelto::bench
