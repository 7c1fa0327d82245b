// Helpers of the TLS layer: file type detection, file checks, error texts, hexadecimal
// escapes of one-line names and the content octets of OpenSSL integers.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "codepage.h"
#include "net/tls/tls_loader.h"
#include "support/env/scratch_dir.h"
#include "tls_layer.h"

namespace {

// Lines from the log sink with their priority; only FileExistRefusesFoldersAndLogsFailedStatus
// installs it.
std::vector<std::pair<int, std::string>> g_log;
void capture(int priority, const char* line) { g_log.emplace_back(priority, line); }

// The stream is a temporary, so the file is written, truncated to these bytes and closed at the
// end of the statement.
void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The header followed by body bytes of 0x41, so the file size is fixed exactly: a 2-byte head with
// a body of 5 makes a 7-byte file.
std::vector<unsigned char> element(std::vector<unsigned char> head, size_t body) {
    head.resize(head.size() + body, 0x41);
    return head;
}

// Type 2 is given only when the file starts with a SEQUENCE whose length accounts for exactly the
// whole file: one byte more drops it to 1. Indefinite length and four length octets are accepted,
// five are not; a missing file or a null path gives 1.
TEST(TlsHelpers, FileTypeIsDerOnlyForOneWholeElement) {
    zelto::test::ScratchDir dir;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int type;
    } cases[] = {
        {"long form covering the file", element({0x30, 0x82, 0x01, 0x0A}, 266), 2},
        {"one byte more", element({0x30, 0x82, 0x01, 0x0A}, 267), 1},
        {"short form", element({0x30, 0x05}, 5), 2},
        {"short form, file too short", element({0x30, 0x03}, 3), 1},
        {"indefinite length", element({0x30, 0x80}, 4), 2},
        {"four length octets", element({0x30, 0x84, 0x00, 0x00, 0x00, 0x04}, 4), 2},
        {"five length octets", element({0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x04}, 4), 1},
        {"not a SEQUENCE", element({0x31, 0x05}, 5), 1},
        {"PEM text", std::vector<unsigned char>(40, '-'), 1},
    };
    for (const auto& c : cases) {
        // The same path is reused for every case; the stream truncates it, so no bytes of a longer
        // earlier case remain.
        const std::string path = dir / "f";
        write_file(path, c.bytes);
        EXPECT_EQ(ssl_filetype(const_cast<char*>(path.c_str())), c.type) << c.what;
    }
    std::string missing = dir / "missing";
    EXPECT_EQ(ssl_filetype(&missing[0]), 1);
    EXPECT_EQ(ssl_filetype(nullptr), 1);
}

TEST(TlsHelpers, FileExistRefusesFoldersAndLogsFailedStatus) {
    zelto::test::ScratchDir dir;
    std::string file = dir / "f", missing = dir / "missing", folder = dir.path(), empty;
    write_file(file, {1});
    zelto::tls::SetLogSink(capture);
    g_log.clear();
    // A folder, an empty path and a null path are refused without a log line; only a failed stat
    // is logged, once, at LOG_NOTICE with errno and its text.
    EXPECT_TRUE(file_exist(&file[0]));
    EXPECT_FALSE(file_exist(&folder[0]));
    EXPECT_FALSE(file_exist(&empty[0]));
    EXPECT_FALSE(file_exist(nullptr));
    EXPECT_TRUE(g_log.empty());
    EXPECT_FALSE(file_exist(&missing[0]));
    zelto::tls::SetLogSink(nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].first, LOG_NOTICE);
    EXPECT_EQ(g_log[0].second, "file_exist(5): stat failed. error:2 No such file or directory");
}

TEST(TlsHelpers, ErrnoText) {
    char text[320];
    errno = ECONNRESET;
    // The call returns errno unchanged and writes a prefix followed by the system text for it.
    EXPECT_EQ(ssl_get_errno(text), ECONNRESET);
    EXPECT_STREQ(text, "SSL_ERROR_SYSCALL: Connection reset by peer");
}

TEST(TlsHelpers, HexEscapesOfOneLineNames) {
    // Hex digits of either case map to their values; any other character counts as 32.
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', 32}, {'\\', 32}};
    for (const auto& d : digits) EXPECT_EQ(sym2char(d.first), d.second) << d.first;

    char expected[64], out[64];
    // Converting the UTF-8 form gives the local code page bytes that convertHexStr must produce
    // from the escaped form of the same name.
    utf2str("/C=KZ/CN=\xD0\x98van", expected);
    char in[] = "/C=KZ/CN=\\xD0\\x98van";
    EXPECT_STREQ(convertHexStr(in, out), expected);
    EXPECT_NE(std::string(expected).find('\xC8'), std::string::npos);  // the letter in the local code page
    char cut[] = "CN=a\\x4";                                           // an escape cut short stays as it is
    EXPECT_STREQ(convertHexStr(cut, out), "CN=a\\x4");
    char junk[] = "CN=\\xzz!";  // non-digits count 32 each: 16 * 32 + 32 cut to 8 bits is 0x20
    EXPECT_STREQ(convertHexStr(junk, out), "CN= !");
}

// The content octets OpenSSL itself encodes for the integer.
std::vector<unsigned char> der_content(const ASN1_INTEGER* a) {
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_INTEGER(a, &der);
    // Skipping one tag byte and one length byte leaves the content octets.
    std::vector<unsigned char> v(der + 2, der + n);  // every value here has a short-form length
    OPENSSL_free(der);
    return v;
}

// With a null output pointer i2c_ASN1_INT only returns the length; with one it writes the octets
// and moves the pointer past them. The values sit at the edges where a leading pad byte is or is
// not needed, such as 7F against 80 and -80 against -81.
TEST(TlsHelpers, IntegerContentOctetsMatchOpenSsl) {
    ASSERT_EQ(ssl_load_lib(), 0);
    const char* values[] = {"0",
                            "1",
                            "7F",
                            "80",
                            "FF",
                            "100",
                            "8001",
                            "-1",
                            "-7F",
                            "-80",
                            "-81",
                            "-FF",
                            "-100",
                            "-8000",
                            "-8001",
                            "123456789ABCDEF0123456789",
                            "-800000000000000000000000"};
    for (const char* hex : values) {
        SCOPED_TRACE(hex);
        BIGNUM* bn = nullptr;
        ASSERT_GT(BN_hex2bn(&bn, hex), 0);
        ASN1_INTEGER* a = BN_to_ASN1_INTEGER(bn, nullptr);
        const std::vector<unsigned char> want = der_content(a);
        // Four spare bytes keep a write longer than expected inside the vector, where the size
        // check at p catches it.
        std::vector<unsigned char> got(want.size() + 4, 0xEE);
        unsigned char* p = got.data();
        EXPECT_EQ(i2c_ASN1_INT(a, nullptr), static_cast<int>(want.size()));
        EXPECT_EQ(i2c_ASN1_INT(a, &p), static_cast<int>(want.size()));
        EXPECT_EQ(p, got.data() + want.size());
        got.resize(want.size());
        EXPECT_EQ(got, want);
        ASN1_INTEGER_free(a);
        BN_free(bn);
    }
    // An integer with no magnitude set gives a length of 0.
    ASN1_INTEGER* empty = ASN1_INTEGER_new();  // no magnitude at all
    EXPECT_EQ(i2c_ASN1_INT(empty, nullptr), 0);
    ASSERT_EQ(ASN1_STRING_set(empty, "", 0), 1);  // a zero-length magnitude is the value 0
    unsigned char zero[2] = {0xEE, 0xEE};
    unsigned char* p = zero;
    // A zero-length magnitude is written as the single octet 0x00.
    EXPECT_EQ(i2c_ASN1_INT(empty, &p), 1);
    EXPECT_EQ(zero[0], 0x00);
    ASN1_INTEGER_free(empty);
    // A null integer gives 0 as well.
    EXPECT_EQ(i2c_ASN1_INT(nullptr, nullptr), 0);
}

}  // namespace
