// Replays the committed corpora of the certificate, name, verifier and CRL fuzz targets,
// and a few hostile inputs, through the properties the targets check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/crl_fuzz_properties.h"
#include "support/crt_verify_fuzz_properties.h"
#include "support/der_build.h"
#include "support/pki_fuzz_properties.h"

namespace {

template <typename Property>
void replay(const std::string& target, Property property) {
    const std::filesystem::path dir = std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / target;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(property(data.data(), data.size())) << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace

TEST(PkiFuzzCorpus, Certificate) { replay("certificate", zelto::test::certificate_properties); }
TEST(PkiFuzzCorpus, NameLoader) { replay("name_loader", zelto::test::name_loader_properties); }
TEST(PkiFuzzCorpus, CrtVerify) { replay("crt_verify", zelto::test::crt_verify_properties); }
TEST(PkiFuzzCorpus, CrlLoad) { replay("crl_load", zelto::test::crl_load_properties); }

TEST(PkiFuzzCorpus, TruncationsOfACertificate) {
    // Every prefix of a valid certificate is refused cleanly.
    std::ifstream in(std::filesystem::path(ZELTO_SOURCE_DIR) / "fuzz" / "corpus" / "certificate" / "leaf-small.der",
                     std::ios::binary);
    const std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty());
    for (size_t n = 0; n < der.size(); ++n) {
        std::vector<uint8_t> prefix(der.begin(), der.begin() + static_cast<long>(n));
        TCertificate c;
        EXPECT_NE(c.SetCertificate(prefix.data(), static_cast<long>(n)), 0) << n;
        EXPECT_TRUE(zelto::test::name_loader_properties(prefix.data(), n)) << n;
    }
    EXPECT_TRUE(zelto::test::certificate_properties(der.data(), der.size()));
}
