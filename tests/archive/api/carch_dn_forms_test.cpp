// The DN forms the archive API takes, as carch_api.h states them: the subject form (leaf
// first, ";") everywhere; the root-first form wherever DNs are compared or the cache answers,
// but not as the name of a directory entry; the LDAP form with "," everywhere but as a
// receiver's own DN, which is compared with the envelope's recipients.
#include "archive/api/carch_store_fixture.h"
#include "cert_cache.h"
#include "tcrtsimple.h"

namespace zelto::test {
namespace {

const char* const kAliceSubject = "CN=alice;O=Zelto;C=KZ";
const char* const kBobSubject = "CN=bob;O=Zelto;C=KZ";
const char* const kBobComma = "cn=bob,o=Zelto,c=KZ";

class CArchDnFormsTest : public CArchCryptoTest {
protected:
    // alice writes a message for recipient, signed as myDN: the recipients' result (its detail
    // in *detail), then, when they were set, the close's.
    int send(const char* myDN, const char* recipient, int* detail) {
        void* h = nullptr;
        if (CArchCreate(&h, 3, const_cast<char*>(arch_.c_str()), nullptr, 0) != 0) return -1;
        useStores(h);
        char* dns[] = {const_cast<char*>(recipient)};
        int rc = CArchInitCrypt(h, const_cast<char*>("alice"), myDN);
        if (rc == 0) rc = CArchSetRecipients(h, dns, 1);
        *detail = CArchLastError(h);
        ArchListItem it{1, const_cast<char*>("a.txt"), 3, 3, 0100600, 0, 0, 0};
        if (rc == 0) rc = CArchAddMemFile(h, &it, reinterpret_cast<unsigned char*>(const_cast<char*>("abc")));
        const int closeRc = CArchClose(h);
        return rc != 0 ? rc : closeRc;
    }
};

TEST_F(CArchDnFormsTest, EachFormServesWhereTheHeaderSaysAndNowhereElse) {
    // No cache yet: recipients come from the directory, which reads a DN as its entry's name.
    const struct {
        const char* myDN;
        const char* recipient;
        int rc, detail;
    } sending[] = {
        {kAliceSubject, kBobSubject, 0, 0},
        {kAlice, kBobComma, 0, 0},
        {"cn=alice,o=Zelto,c=KZ", kBobSubject, 0, 0},
        {kAliceSubject, kBob, CARCH_ERR_STORE, CRTS_ERR_NOT_FOUND},
    };
    for (const auto& r : sending) {
        SCOPED_TRACE(std::string(r.myDN) + " to " + r.recipient);
        int detail = -1;
        EXPECT_EQ(send(r.myDN, r.recipient, &detail), r.rc);
        EXPECT_EQ(detail, r.detail);
    }
    // Once bob's certificate is in the cache, which matches the certificate's own Name, the
    // root-first form finds him there.
    ASSERT_EQ(InitCertCache(), 0);
    int detail = -1;
    ASSERT_EQ(send(kAliceSubject, kBobSubject, &detail), 0);
    EXPECT_EQ(send(kAliceSubject, kBob, &detail), 0) << detail;

    // bob's own DN is found among the envelope's recipients in the forms with ";" only.
    const struct {
        const char* myDN;
        int rc, detail;
    } receiving[] = {{kBobSubject, 0, 0}, {kBob, 0, 0}, {kBobComma, CARCH_ERR_CMS, 44}};
    for (const auto& r : receiving) {
        SCOPED_TRACE(r.myDN);
        void* h = open("bob", r.myDN);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(extractAt(h, 0), r.rc);
        EXPECT_EQ(CArchLastError(h), r.detail);
        CArchClose(h);
    }
    DelCertCache();
}

}  // namespace
}  // namespace zelto::test
