// The anchor of co-signing a received message: OpenSSL with the gost engine adds a second
// GOST R 34.10-2012 signer to a CMS SignedData file that carries its content, and replaces
// the file the way the library does (the new message written aside in the same folder,
// flushed, renamed over the name, the folder flushed). No chain check, no lock.
#pragma once

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/pki/gost_pki.h"

namespace zelto::bench {

class OpensslCoSignAnchor {
public:
    OpensslCoSignAnchor() {
        if (!zelto::test::loadGostEngine()) return;
        author_ = Signer("Bench Author");
        cosigner_ = Signer("Bench Co-signer");
    }
    bool ready() const { return author_.cert && cosigner_.cert; }

    // Writes to out a SignedData of the file at source, its content attached, signed by the
    // author.
    bool signFile(const std::string& source, const std::string& out) const {
        BIO* in = BIO_new_file(source.c_str(), "rb");
        Message msg(in ? CMS_sign(author_.cert.get(), author_.ca->key(), nullptr, in, kSignFlags) : nullptr,
                    CMS_ContentInfo_free);
        BIO_free(in);
        BIO* to = msg ? BIO_new_file(out.c_str(), "wb") : nullptr;
        const bool ok = to && i2d_CMS_bio(to, msg.get()) == 1 && BIO_flush(to) == 1;
        BIO_free(to);
        return ok;
    }

    // The whole job: reads the message at path, checks its signature and the digest over the
    // content, adds the co-signer reusing that digest, and replaces the file.
    bool coSign(const std::string& path) const {
        Message msg = read(path);
        return msg && verify(msg.get()) &&
               CMS_add1_signer(msg.get(), cosigner_.cert.get(), cosigner_.ca->key(), nullptr,
                               kSignFlags | CMS_REUSE_DIGEST) != nullptr &&
               replace(path, msg.get());
    }

    // The signers of the message at path when all of them check, else -1.
    int verifiedSigners(const std::string& path) const {
        Message msg = read(path);
        return msg && verify(msg.get()) ? sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(msg.get())) : -1;
    }

private:
    static constexpr unsigned kSignFlags = CMS_BINARY | CMS_NOSMIMECAP;
    using Message = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

    // A self-signed GOST certificate and its key.
    struct Signer {
        std::shared_ptr<zelto::test::GostCa> ca;
        std::shared_ptr<X509> cert;
        Signer() = default;
        explicit Signer(const std::string& cn) : ca(std::make_shared<zelto::test::GostCa>(cn)) {
            const std::vector<uint8_t> der = ca->der();
            const unsigned char* p = der.data();
            if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) cert.reset(x, X509_free);
        }
    };

    static Message read(const std::string& path) {
        BIO* in = BIO_new_file(path.c_str(), "rb");
        Message msg(in ? d2i_CMS_bio(in, nullptr) : nullptr, CMS_ContentInfo_free);
        BIO_free(in);
        return msg;
    }

    // Every signer's signature and its digest over the content; the signers' certificates
    // are those the message carries.
    static bool verify(CMS_ContentInfo* msg) {
        return CMS_verify(msg, nullptr, nullptr, nullptr, nullptr, kSignFlags | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    }

    static bool replace(const std::string& path, CMS_ContentInfo* msg) {
        const std::string dir = path.substr(0, path.rfind('/'));
        std::string aside = dir + "/.cosign-XXXXXX";
        const int fd = mkstemp(&aside[0]);
        if (fd < 0) return false;
        BIO* out = BIO_new_fd(fd, BIO_NOCLOSE);
        bool ok = out && i2d_CMS_bio(out, msg) == 1 && BIO_flush(out) == 1 && fsync(fd) == 0;
        BIO_free(out);
        ok = close(fd) == 0 && ok && rename(aside.c_str(), path.c_str()) == 0;
        if (!ok) {
            unlink(aside.c_str());
            return false;
        }
        const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ok = folder >= 0 && fsync(folder) == 0;
        if (folder >= 0) close(folder);
        return ok;
    }

    Signer author_, cosigner_;
};

}  // namespace zelto::bench
