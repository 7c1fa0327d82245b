// The CMS message API with the stand-in provider's containers and a slapd certificate store:
// detached signatures over parts hashed as one stream, co-signing, the input and output
// forms, the signer report, and the argument errors.
#include "cms_message.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/cms_api/pki_api_fixture.h"
#include "carch_api.h"
#include "zelto_startup.h"
#include "support/properties/cms_message_fuzz_properties.h"
#include "support/fuzz/corpus_replay.h"
#include "support/env/ipc_isolation.h"
#include "tcms_builders.h"
#include "tcms_simple.h"
#include "textutil.h"

namespace zelto::test {
namespace {

using Text = std::vector<unsigned char>;

Text text(const std::string& s) { return Text(s.begin(), s.end()); }

class CmsMessageTest : public PkiApiTest {
protected:
    // A signer is verified only through a CA: the suite's.
    void SetUp() override {
        PkiApiTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(verifier_.trust(ca_), 0);
    }

    CMS_MESSAGE_PARAMS params(const char* container, int encoding = 0, const char* myDN = nullptr) {
        CMS_MESSAGE_PARAMS p{};
        p.size = CMS_MESSAGE_PARAMS_SIZE;
        p.container = const_cast<char*>(container);
        p.myDN = const_cast<char*>(myDN);
        p.storeURL = &url_[0];
        p.validTime = 60;
        p.encoding = encoding;
        return p;
    }

    // Signs the parts as container (own DN myDN); the output copied, the library's buffer
    // released.
    int sign(const char* container, std::vector<Text> parts, Text* out, int encoding = 0,
             const char* myDN = nullptr) {
        CMS_MESSAGE_PARAMS p = params(container, encoding, myDN);
        std::vector<unsigned char*> ptrs;
        std::vector<int> sizes;
        for (Text& t : parts) {
            ptrs.push_back(t.data());
            sizes.push_back(static_cast<int>(t.size()));
        }
        unsigned char* buf = nullptr;
        unsigned int len = 0;
        const int rc = CMSMessageSign(&p, static_cast<int>(parts.size()), ptrs.data(), sizes.data(), &buf, &len);
        if (rc == 0) {
            out->assign(buf, buf + len);
            EXPECT_EQ(CMSMessageFreeRes(buf), 0);
        }
        return rc;
    }

    int add_sign(const char* container, Text cms, Text* out, int encoding = 0) {
        CMS_MESSAGE_PARAMS p = params(container, encoding);
        unsigned char* buf = nullptr;
        unsigned int len = 0;
        const int rc = CMSMessageAddSign(&p, cms.data(), static_cast<unsigned int>(cms.size()), &buf, &len);
        if (rc == 0) {
            out->assign(buf, buf + len);
            CMSMessageFreeRes(buf);
        }
        return rc;
    }

    // A SignedData (detached when content is empty) whose signer alice claims digest.
    static Text signed_by_alice(Text content, Text digest) {
        TCMS_SIGNED m;
        EXPECT_EQ(m.Create(content.empty() ? nullptr : content.data(), static_cast<long>(content.size())), 0);
        unsigned char* attrs = nullptr;
        long attrsLen = 0;
        EXPECT_EQ(m.GetAttribute(alice_.sig.data(), len_of(alice_.sig), digest.data(),
                                 static_cast<long>(digest.size()), &attrs, &attrsLen),
                  0);
        tp::Bytes sig = sign_with("alice", attrs, attrsLen);
        EXPECT_EQ(m.AddSignature(attrs, attrsLen, sig.data(), len_of(sig)), 0);
        Text der(static_cast<size_t>(m.GetSize()));
        EXPECT_EQ(m.GetData(der.data()), 0);
        return der;
    }

    int verify(int k, Text cms, Text data) {
        CMS_MESSAGE_PARAMS p = params(nullptr);
        unsigned char* part = data.data();
        int size = static_cast<int>(data.size());
        return CMSMessageVerifySign(&p, k, cms.data(), static_cast<unsigned int>(cms.size()), 1, &part, &size);
    }
};

TEST_F(CmsMessageTest, PartsAreHashedAsOneStreamAndOnlyTheSignedDataVerifies) {
    ZELTO_ISOLATED_IPC([&] {
        Text cms;
        ASSERT_EQ(sign("alice", {text("ab"), text("c")}, &cms), 0);
        ASSERT_EQ(cms[0], 0x30);
        EXPECT_EQ(verify(0, cms, text("abc")), 0);
        EXPECT_EQ(verify(0, cms, text("abd")), CMSM_ERR_MESSAGE);
        EXPECT_EQ(verify(1, cms, text("abc")), CMSM_ERR_NO_SIGNER);
        // A changed signature byte: the provider's refusal.
        CMS_SIGN_INFO* info = nullptr;
        void* holder = nullptr;
        ASSERT_EQ(CMSSignedInfo(&holder, cms.data(), cms.size(), &info), 0);
        ASSERT_EQ(info->count, 1);
        EXPECT_EQ(info->content, nullptr);
        EXPECT_EQ(std::string(info->signers[0]->senderDN), sender_of("alice"));
        const CMS_SIGNER* s = info->signers[0];
        const auto found = std::search(cms.begin(), cms.end(), s->signature, s->signature + s->signatureLen);
        ASSERT_NE(found, cms.end());
        const size_t at = static_cast<size_t>(found - cms.begin());
        EXPECT_EQ(FreeCMSSignedInfo(holder), 0);
        Text bad = cms;
        bad[at + 5] ^= 1;
        EXPECT_EQ(verify(0, bad, text("abc")), 167);
    });
}

TEST_F(CmsMessageTest, Base64OutputCoSignedByASecondUserVerifiesForBoth) {
    ZELTO_ISOLATED_IPC([&] {
        Text b64;
        ASSERT_EQ(sign("alice", {text("payload")}, &b64, 1), 0);
        const std::string s(b64.begin(), b64.end());
        EXPECT_EQ(s.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(s.size() % 4, 0u);
        EXPECT_EQ(s[0], 'M');
        Text both;
        ASSERT_EQ(add_sign("bob", b64, &both), 0);
        ASSERT_EQ(both[0], 0x30);
        EXPECT_EQ(verify(0, both, text("payload")), 0);
        EXPECT_EQ(verify(1, both, text("payload")), 0);
        EXPECT_EQ(verify(2, both, text("payload")), CMSM_ERR_NO_SIGNER);
        EXPECT_EQ(verify(1, both, text("payloaD")), CMSM_ERR_MESSAGE);

        // The Base64 text reads back through the signer report too.
        CMS_SIGN_INFO* info = nullptr;
        void* holder = nullptr;
        Text both64(4 * (both.size() + 2) / 3 + 1);
        long n = 0;
        Bin2Base(both.data(), static_cast<long>(both.size()), both64.data(), &n);
        ASSERT_EQ(CMSSignedInfo(&holder, both64.data(), static_cast<unsigned long>(n), &info), 0);
        ASSERT_EQ(info->count, 2);
        EXPECT_EQ(std::string(info->signers[1]->senderDN), sender_of("bob"));
        EXPECT_EQ(info->signers[0]->digestLen, info->signers[1]->digestLen);
        EXPECT_EQ(memcmp(info->signers[0]->digest, info->signers[1]->digest,
                         static_cast<size_t>(info->signers[0]->digestLen)),
                  0);
        EXPECT_EQ(FreeCMSSignedInfo(holder), 0);
    });
}

TEST_F(CmsMessageTest, SignerWithoutKeptCertificateIsFoundInTheStoreAndKeepsIt) {
    ZELTO_ISOLATED_IPC([&] {
        CMS_MESSAGE_PARAMS p = params("carol");
        std::string dn = "CN=carol,O=Zelto,C=KZ";
        p.myDN = &dn[0];
        Text data = text("from carol");
        unsigned char* part = data.data();
        int size = static_cast<int>(data.size());
        unsigned char* out = nullptr;
        unsigned int len = 0;
        ASSERT_EQ(CMSMessageSign(&p, 1, &part, &size, &out, &len), 0);
        Text cms(out, out + len);
        CMSMessageFreeRes(out);
        EXPECT_EQ(verify(0, cms, data), 0);
        // The certificate found is now kept with carol's signature key.
        TSCSP csp;
        ASSERT_EQ(csp.InitCSPOLD("carol", nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
        Text kept(4096);
        unsigned int keptLen = static_cast<unsigned int>(kept.size());
        ASSERT_EQ(csp.GetCert(1, kept.data(), &keptLen), 0);
        kept.resize(keptLen);
        EXPECT_EQ(kept, carol_.sig);
    });
    ASSERT_EQ(kesra_cont("serial-only carol 1"), 0);
}

// The signer's certificate and serial stated longer than the buffers they were read into:
// the store's certificate for the key's serial serves in place of the first; without a
// usable serial no signer is named (the provider's parameter code).
TEST_F(CmsMessageTest, MisstatedLengthsOfTheKeptCertificateAndSerial) {
    const auto misstate = standinHook<standin_misstate_length_fn>("standin_misstate_length");
    ASSERT_NE(misstate, nullptr);
    ZELTO_ISOLATED_IPC([&] {
        const char* const dn = "CN=bob,O=Zelto,C=KZ";
        misstate(KCSP_KP_CERTIFICATE, 5000);
        Text cms;
        ASSERT_EQ(sign("bob", {text("from bob")}, &cms, 0, dn), 0);
        EXPECT_EQ(verify(0, cms, text("from bob")), 0);
        misstate(KCSP_KP_SERIAL, 65);
        EXPECT_EQ(sign("bob", {text("from bob")}, &cms, 0, dn), 168);
    });
}

TEST_F(CmsMessageTest, StoreAndMessageFailuresComeBackUnchanged) {
    ZELTO_ISOLATED_IPC([&] {
        // eve signs, but the store does not know her certificate: the store's code.
        Text cms;
        ASSERT_EQ(sign("eve", {text("x")}, &cms), 0);
        EXPECT_EQ(verify(0, cms, text("x")), CRTS_ERR_NOT_FOUND);
        // A container that does not exist.
        EXPECT_EQ(sign("nobody", {text("x")}, &cms), 156);

        // A SignedData with its content attached is refused for co-signing and checking.
        Text content = text("inside");
        Text der = signed_by_alice(content, Text(32, 0x11));
        Text out;
        EXPECT_EQ(add_sign("bob", der, &out), CMSM_ERR_MESSAGE);
        // A first signer's digest longer than the hash buffer is refused, not copied.
        EXPECT_EQ(add_sign("bob", signed_by_alice({}, Text(129, 0x22)), &out), CMSM_ERR_MESSAGE);
        EXPECT_EQ(add_sign("bob", signed_by_alice({}, Text(128, 0x22)), &out), 0);
        EXPECT_EQ(verify(0, der, content), CMSM_ERR_MESSAGE);
    });
}

// alice's genuine signature with its SignerInfo naming another issuer. The issuer is not
// signed and the certificate is looked up by serial, so only a comparison with the
// certificate found tells these apart from the genuine message.
TEST_F(CmsMessageTest, SignerCertificateMustHaveTheIssuerAndSerialTheSignerInfoNames) {
    // A second CA that issues alice's serial (to a key of its own, with alice's subject).
    tp::TestPki nextPki(dir_->path());
    tp::CaSpec nextCa;
    nextCa.container = "zelto-next-ca";
    nextCa.dn = "C=KZ;O=Zelto Test;CN=Zelto Next CA";
    tp::Bytes nextCaCert, sameSerial;
    ASSERT_EQ(nextPki.MintCA(nextCa, &nextCaCert), 0) << nextPki.lastError();
    tp::UserSpec twin;
    twin.container = "alice";
    twin.org = "Zelto";
    twin.serial = alice_.sigSerial;
    ASSERT_EQ(nextPki.MintCertificate(twin, &sameSerial), 0) << nextPki.lastError();
    ASSERT_EQ(cert_serial(sameSerial), cert_serial(alice_.sig));

    ZELTO_ISOLATED_IPC([&] {
        const Text data = text("contract");
        Text genuine;
        ASSERT_EQ(sign("alice", {data}, &genuine), 0);

        // The issuer's common name overwritten in place (same length, so the DER stays whole).
        Text evil = genuine;
        const std::string was = "Zelto Test CA", now = "Zelto Evil CA";
        const auto at = std::search(evil.begin(), evil.end(), was.begin(), was.end());
        ASSERT_NE(at, evil.end());
        ASSERT_EQ(std::search(at + 1, evil.end(), was.begin(), was.end()), evil.end());
        std::copy(now.begin(), now.end(), at);

        // The same signed attributes and signature under the identifier of a certificate.
        void* holder = nullptr;
        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(CMSSignedInfo(&holder, genuine.data(), genuine.size(), &info), 0);
        const CMS_SIGNER* s = info->signers[0];
        auto naming = [&](tp::Bytes cert) {
            TCMSSIMPLE m;
            EXPECT_EQ(m.CreateCMSSigned(nullptr, 0), 0);
            EXPECT_EQ(m.AddSignature(cert.data(), len_of(cert), s->signedAttrs, s->signedAttrsLen, s->signature,
                                     s->signatureLen),
                      0);
            Text der(static_cast<size_t>(m.GetSize()));
            EXPECT_EQ(m.GetData(der.data()), 0);
            return der;
        };
        const Text rebuilt = naming(alice_.sig), otherCa = naming(sameSerial);
        EXPECT_EQ(FreeCMSSignedInfo(holder), 0);

        const struct {
            const char* what;
            const Text& cms;
            int verified;
            const char* issuer;
        } rows[] = {
            {"genuine", genuine, 0, "CN=Zelto Test CA;O=Zelto Test;C=KZ"},
            {"rebuilt naming alice's certificate", rebuilt, 0, "CN=Zelto Test CA;O=Zelto Test;C=KZ"},
            {"issuer rewritten", evil, CMSB_ERR_SIGNER_ISSUER, "CN=Zelto Evil CA;O=Zelto Test;C=KZ"},
            {"the other CA's certificate of the same serial", otherCa, CMSB_ERR_SIGNER_ISSUER,
             "CN=Zelto Next CA;O=Zelto Test;C=KZ"},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(r.what);
            EXPECT_EQ(verify(0, r.cms, data), r.verified);
            // The report reads what the message claims, checked or not.
            ASSERT_EQ(CMSSignedInfo(&holder, const_cast<unsigned char*>(r.cms.data()), r.cms.size(), &info), 0);
            EXPECT_STREQ(info->signers[0]->issuerDN, r.issuer);
            EXPECT_EQ(FreeCMSSignedInfo(holder), 0);
        }
    });
}

TEST_F(CmsMessageTest, ArgumentErrorsComeBeforeAnyProviderOrStoreAccess) {
    Text data = text("abc");
    unsigned char* part = data.data();
    int size = 3, zero = 0;
    unsigned char* out = nullptr;
    unsigned int len = 0;
    Text cms = text("0bogus");
    Text other = text("Xbogus");
    // A block of another size is refused by all three.
    for (int blockSize : {40, 56}) {
        SCOPED_TRACE(blockSize);
        CMS_MESSAGE_PARAMS p = params("alice");
        p.size = blockSize;
        EXPECT_EQ(CMSMessageSign(&p, 1, &part, &size, &out, &len), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageAddSign(&p, cms.data(), 6, &out, &len), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageVerifySign(&p, 0, cms.data(), 6, 1, &part, &size), CMSM_ERR_PARAMS);
    }
    {
        CMS_MESSAGE_PARAMS p = params("alice");
        EXPECT_EQ(CMSMessageSign(&p, 0, &part, &size, &out, &len), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageSign(&p, 1, &part, &zero, &out, &len), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageVerifySign(&p, 0, cms.data(), 6, 0, &part, &size), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageVerifySign(&p, 0, cms.data(), 6, 1, &part, &zero), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageVerifySign(&p, -1, cms.data(), 6, 1, &part, &size), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageAddSign(&p, other.data(), 6, &out, &len), CMSM_ERR_PARAMS);
        EXPECT_EQ(CMSMessageVerifySign(&p, 0, other.data(), 6, 1, &part, &size), CMSM_ERR_PARAMS);
        // Well-formed arguments reach the loader, which refuses what is not a SignedData.
        EXPECT_EQ(CMSMessageVerifySign(&p, 0, cms.data(), 6, 1, &part, &size), 38);
        EXPECT_EQ(out, nullptr);
    }
    CMS_MESSAGE_PARAMS p = params("alice");
    EXPECT_EQ(CMSMessageSign(nullptr, 1, &part, &size, &out, &len), CMSM_ERR_PARAMS);
    EXPECT_EQ(CMSMessageSign(&p, 1, &part, &size, nullptr, &len), CMSM_ERR_PARAMS);
    EXPECT_EQ(CMSMessageAddSign(&p, cms.data(), 0, &out, &len), CMSM_ERR_PARAMS);
    EXPECT_EQ(CMSMessageFreeRes(nullptr), CMSM_ERR_PARAMS);

    void* holder = nullptr;
    CMS_SIGN_INFO* info = nullptr;
    EXPECT_EQ(CMSSignedInfo(&holder, nullptr, 5, &info), CMSM_ERR_NO_DATA);
    EXPECT_EQ(CMSSignedInfo(&holder, cms.data(), 0, &info), CMSM_ERR_NO_DATA);
    Text notBase64 = text("M***");
    EXPECT_EQ(CMSSignedInfo(&holder, notBase64.data(), notBase64.size(), &info), CMSM_ERR_NO_DATA);
    // DER that is not a SignedData: the loader's code, and nothing handed out.
    EXPECT_EQ(CMSSignedInfo(&holder, cms.data(), cms.size(), &info), 38);
    EXPECT_EQ(holder, nullptr);
    unsigned char zeros[16] = {};
    EXPECT_EQ(FreeCMSSignedInfo(zeros), CMSM_ERR_NOT_HOLDER);
    EXPECT_EQ(FreeCMSSignedInfo(nullptr), CMSM_ERR_NOT_HOLDER);
}

// Only a holder the library handed out and has not yet released is released: a second
// release, and a copy of a live holder (the marker and the object alike), answer 21 and
// are not read; the live holder stays usable.
TEST_F(CmsMessageTest, HolderIsReleasedOnlyOnce) {
    ZELTO_ISOLATED_IPC([&] {
        Text cms;
        ASSERT_EQ(sign("alice", {text("once")}, &cms), 0);
        void* first = nullptr;
        void* second = nullptr;
        CMS_SIGN_INFO* info = nullptr;
        CMS_SIGN_INFO* other = nullptr;
        ASSERT_EQ(CMSSignedInfo(&first, cms.data(), cms.size(), &info), 0);
        ASSERT_EQ(CMSSignedInfo(&second, cms.data(), cms.size(), &other), 0);
        CMS_SIGN_HOLDER copy = *static_cast<CMS_SIGN_HOLDER*>(first);
        EXPECT_EQ(FreeCMSSignedInfo(&copy), CMSM_ERR_NOT_HOLDER);
        ASSERT_EQ(info->count, 1);
        EXPECT_EQ(std::string(info->signers[0]->senderDN), sender_of("alice"));
        EXPECT_EQ(FreeCMSSignedInfo(first), 0);
        EXPECT_EQ(FreeCMSSignedInfo(first), CMSM_ERR_NOT_HOLDER);
        // The other holder is untouched by both refusals.
        EXPECT_EQ(std::string(other->signers[0]->senderDN), sender_of("alice"));
        EXPECT_EQ(FreeCMSSignedInfo(second), 0);
        EXPECT_EQ(FreeCMSSignedInfo(second), CMSM_ERR_NOT_HOLDER);
    });
}

TEST_F(CmsMessageTest, SignatureLoadsInOpenssl) {
    ZELTO_ISOLATED_IPC([&] {
        Text cms;
        ASSERT_EQ(sign("bob", {text("for openssl")}, &cms), 0);
        const std::string shown =
            openssl_text(dir_->path(), tp::Bytes(cms.begin(), cms.end()), "cms -cmsout -print -inform DER");
        EXPECT_NE(shown.find("contentType: pkcs7-signedData"), std::string::npos) << shown;
        EXPECT_NE(shown.find("eContent: <ABSENT>"), std::string::npos) << shown;
        EXPECT_EQ(count_of(shown, "signerInfos:"), 1u) << shown;
    });
}

// An archive written and signed by alice through the archive API: its signature entry read
// through an open reading handle, which stays open; handles that cannot serve are refused.
TEST_F(CmsMessageTest, SignerReportOfAnOpenArchive) {
    ZELTO_ISOLATED_IPC([&] {
        const std::string signedPath = dir_->path() + "/signed.tbz", plainPath = dir_->path() + "/plain.tbz";
        for (auto [path, type] : {std::pair{&signedPath, 2}, {&plainPath, 0}}) {
            void* w = nullptr;
            ASSERT_EQ(CArchCreate(&w, type, const_cast<char*>(path->c_str()), nullptr, 0), 0) << ArchLastError;
            ASSERT_EQ(CArchSetStore(w, &url_[0], 0, 3600), 0);
            if (type & 2) {
                std::string dn = "C=KZ;O=Zelto;CN=alice";
                ASSERT_EQ(CArchInitCrypt(w, const_cast<char*>("alice"), &dn[0]), 0) << CArchLastError(w);
            }
            Text data = text("entry");
            ArchListItem it{};
            it.kind = 1;
            it.name = const_cast<char*>("a.txt");
            it.size = static_cast<uint32_t>(data.size());
            it.mode = 0100640;
            ASSERT_EQ(CArchAddMemFile(w, &it, data.data()), 0) << CArchLastError(w);
            // A writing handle is no source.
            void* inout = w;
            CMS_SIGN_INFO* info = nullptr;
            EXPECT_EQ(CMSSignedInfo(&inout, nullptr, 0, &info), CMSM_ERR_HANDLE);
            EXPECT_EQ(inout, w);
            ASSERT_EQ(CArchClose(w), 0) << ArchLastError;
        }
        void* h = nullptr;
        int type = 0;
        ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(signedPath.c_str())), 0) << ArchLastError;
        void* inout = h;
        CMS_SIGN_INFO* info = nullptr;
        ASSERT_EQ(CMSSignedInfo(&inout, nullptr, 0, &info), 0) << CArchLastError(h);
        ASSERT_NE(inout, h);
        ASSERT_EQ(info->count, 1);
        EXPECT_EQ(std::string(info->signers[0]->senderDN), sender_of("alice"));
        EXPECT_EQ(info->content, nullptr);
        EXPECT_EQ(FreeCMSSignedInfo(inout), 0);
        EXPECT_EQ(CArchLastError(h), 0);
#if ZELTO_DEBUG_TRACE
        char line[96];
        snprintf(line, sizeof line, "-CMSSignedInfo: hArch=%08X Result code(OK)=0:0",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
        std::ifstream trace("/tmp/debugx/carch_debug.txt");
        const std::string traced((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
        EXPECT_NE(traced.find(line), std::string::npos) << line;
#endif
        EXPECT_EQ(CArchClose(h), 0);
        // Once closed the handle is unknown.
        inout = h;
        EXPECT_EQ(CMSSignedInfo(&inout, nullptr, 0, &info), CMSM_ERR_HANDLE);

        ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(plainPath.c_str())), 0) << ArchLastError;
        inout = h;
        EXPECT_EQ(CMSSignedInfo(&inout, nullptr, 0, &info), CMSM_ERR_NOT_SIGNED);
        EXPECT_EQ(inout, h);
        EXPECT_EQ(CArchClose(h), 0);
        unsigned char notAHandle[64] = {};
        inout = notAHandle;
        EXPECT_EQ(CMSSignedInfo(&inout, nullptr, 0, &info), CMSM_ERR_HANDLE);
    });
}

TEST_F(CmsMessageTest, ReadersKeepTheirPropertiesOverTheFuzzCorpusAndOwnMessages) {
    replay_corpus("cms_message", cms_message_properties);
    ZELTO_ISOLATED_IPC([&] {
        Text der, b64;
        ASSERT_EQ(sign("alice", {text("seed")}, &der), 0);
        ASSERT_EQ(add_sign("bob", der, &b64, 1), 0);
        EXPECT_TRUE(cms_message_properties(der.data(), der.size()));
        EXPECT_TRUE(cms_message_properties(b64.data(), b64.size()));
        EXPECT_TRUE(cms_message_properties(nullptr, 0));
    });
}

}  // namespace
}  // namespace zelto::test
