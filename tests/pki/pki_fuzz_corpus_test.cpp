// Replays the committed corpora of the certificate, name, verifier and CRL fuzz targets,
// and a few hostile inputs, through the properties the targets check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fuzz/corpus_replay.h"
#include "support/properties/crl_fuzz_properties.h"
#include "support/properties/crl_scope_fuzz_properties.h"
#include "support/properties/crt_verify_fuzz_properties.h"
#include "support/pki/der_build.h"
#include "support/properties/pki_fuzz_properties.h"
#include "support/properties/subject_match_fuzz_properties.h"

namespace {

using zelto::test::replay_corpus;

}  // namespace

// Each test replays one committed corpus through the property function of the matching fuzz
// target; the corpus directory name and the function are the only inputs.
TEST(PkiFuzzCorpus, Certificate) { replay_corpus("certificate", zelto::test::certificate_properties); }
TEST(PkiFuzzCorpus, NameLoader) { replay_corpus("name_loader", zelto::test::name_loader_properties); }
TEST(PkiFuzzCorpus, CrtVerify) { replay_corpus("crt_verify", zelto::test::crt_verify_properties); }
TEST(PkiFuzzCorpus, CrlLoad) { replay_corpus("crl_load", zelto::test::crl_load_properties); }
TEST(PkiFuzzCorpus, CrlScope) { replay_corpus("crl_scope", zelto::test::crl_scope_properties); }
TEST(PkiFuzzCorpus, SubjectMatch) { replay_corpus("subject_match", zelto::test::subject_match_properties); }

TEST(PkiFuzzCorpus, TruncationsOfACertificate) {
    // Every prefix of a valid certificate is refused cleanly.
    std::ifstream in(std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / "certificate" / "leaf-small.der",
                     std::ios::binary);
    // Reads the whole file as raw octets; the extra parentheses keep this line from parsing as a
    // function declaration.
    const std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty());
    // n runs from 0 to size minus 1, so the empty prefix is included and the full certificate is
    // left to the check after the loop.
    for (size_t n = 0; n < der.size(); ++n) {
        std::vector<uint8_t> prefix(der.begin(), der.begin() + static_cast<long>(n));
        TCertificate c;
        // Streaming n names the failing prefix length; each prefix must get a nonzero code from
        // SetCertificate and must still satisfy the name loader's properties.
        EXPECT_NE(c.SetCertificate(prefix.data(), static_cast<long>(n)), 0) << n;
        EXPECT_TRUE(zelto::test::name_loader_properties(prefix.data(), n)) << n;
    }
    // The untruncated file must pass, so the refusals above depend on the truncation alone.
    EXPECT_TRUE(zelto::test::certificate_properties(der.data(), der.size()));
}
