// Certificates made by openssl (GOST R 34.10-2001 and 2012): every field the library reads
// equals what `openssl x509` reports; a certificate built here and signed with
// `openssl dgst -sign` passes `openssl verify`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/env/scratch_dir.h"
#include "support/pki/pki_fixture.h"
#include "tcertificate.h"
#include "textensions.h"
#include "trdname.h"

using zelto::test::pki_dir;
using zelto::test::pki_file;
using zelto::test::pki_openssl;

namespace {

using Bytes = std::vector<uint8_t>;

// Scratch files of this process, in a folder of its own that goes when the process ends.
std::string scratch(const std::string& name) {
    // The folder is a function-local static, so it is created on the first call and every later
    // call returns a path inside the same folder. Equal names collide: "out.txt", for example, is
    // reused by every openssl_out call.
    static const zelto::test::ScratchDir dir;
    return dir / name;
}

// Standard output of an openssl command run in the fixture folder.
std::string openssl_out(const std::string& cmd) {
    // Each run overwrites the one shared out.txt and discards stderr. A nonzero exit gives "", so
    // a failing command shows up as a mismatch in the EXPECT that uses the result rather than as
    // an error here.
    const std::string out = scratch("out.txt");
    if (pki_openssl(cmd + " > '" + out + "' 2>/dev/null") != 0) return "";
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Prints upper-case hex bytes joined by colons, the form openssl uses for key identifiers. The
// first byte takes the format without a colon, so {0x0A, 0xFF} gives "0A:FF", and an empty range
// gives "".
std::string hex_colon(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? ":%02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// The line after the heading of one extension in `openssl x509 -ext` output, trimmed.
std::string ext_line(const std::string& text, const std::string& heading) {
    // A missing heading yields "". Otherwise the whole next line is taken and only its leading
    // spaces are removed.
    const size_t at = text.find(heading);
    if (at == std::string::npos) return "";
    const size_t start = text.find('\n', at) + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    return line.substr(line.find_first_not_of(' '));
}

// openssl prints one "name=value" line, such as "serial=0A" or "notBefore=...". Everything after
// the first '=' is kept. With no '=' at all, npos + 1 wraps to 0 and the whole output stays, so
// empty output stays empty.
std::string openssl_field(const std::string& file, const std::string& opt) {
    std::string s = openssl_out("openssl x509 -in " + file + " -noout " + opt);
    // Only the trailing newlines are stripped, so any text after the '=' keeps its spaces.
    s = s.substr(s.find('=') + 1);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// 15-character time text as openssl prints it ("Dec 14 15:42:02 2026 GMT").
std::string openssl_time(const char* t15) {
    // The input is the 4-digit-year form that GetValidity fills into a buffer. For example,
    // "20261214154202Z" reads as year 2026, month 12, day 14, and so on.
    std::tm tm{};
    std::sscanf(t15, "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                &tm.tm_sec);
    // struct tm counts years from 1900 and months from 0, so 2026 becomes 126 and December becomes
    // 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    char buf[64];
    // %e pads a one-digit day with a space, giving "Jan  1", as openssl does. In the default C
    // locale, %b gives the English month abbreviation.
    std::strftime(buf, sizeof buf, "%b %e %H:%M:%S %Y GMT", &tm);
    return buf;
}

// Returns "" when the getter fails, so the comparison with openssl's serial fails.
std::string serial_hex(TCertificate& c) {
    unsigned char* p = nullptr;
    long n = 0;
    if (c.GetSerialNumber(&p, &n)) return "";
    // For a 4-byte result, 0x0A prints as "A" and gets a leading "0", giving "0A", because openssl
    // always prints an even number of digits. 0xA1B2C3D4 prints as "A1B2C3D4" unchanged.
    if (n == 4) {  // host-order value: print it big-endian without leading zeros
        unsigned int v = 0;
        std::memcpy(&v, p, 4);
        char b[16];
        std::snprintf(b, sizeof b, "%X", v);
        std::string s = b;
        return s.size() % 2 ? "0" + s : s;
    }
    // Any other length is printed byte by byte in stored order. For example, the 16-octet serial
    // 01 02 … 10 becomes "0102…10".
    std::string s;
    char b[4];
    for (long i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// "?" stands for a name the library could not parse, so the caller's equality check fails and
// shows it.
std::string name_text(const Bytes& der) {
    TRDName n;
    if (n.SetNameFullASN(der.data(), static_cast<long>(der.size()))) return "?";
    return n.GetNameFullStr();
}

// RFC 2253 text as the library prints names: "," between RDNs becomes ";".
std::string rfc2253_as_library(std::string s) {
    // Every comma is replaced, including one that might appear inside an attribute value.
    for (char& c : s)
        if (c == ',') c = ';';
    return s;
}

TEST(TCertificateOpenssl, FieldsEqualOpensslText) {
    pki_dir();
    const char* files[] = {"ca2012", "ca2001", "leaf-small", "leaf-5octet", "leaf-16octet", "leaf-2060",
                           "leaf-v1", "leaf-expired", "leaf2001", "leaf-cyrillic"};
    // Each key-usage name as openssl prints it, mapped to the bit the test expects in the low byte
    // of GetKeyUsage's result. Digital Signature is the high bit 0x80, down to CRL Sign at 0x02.
    const std::map<std::string, unsigned> usage_bit = {
        {"Digital Signature", 0x80}, {"Non Repudiation", 0x40}, {"Key Encipherment", 0x20},
        {"Data Encipherment", 0x10}, {"Key Agreement", 0x08},   {"Certificate Sign", 0x04},
        {"CRL Sign", 0x02}};
    for (const char* f : files) {
        // Tags each failure in the loop with the fixture name.
        SCOPED_TRACE(f);
        const std::string pem = std::string(f) + ".pem";
        // The library reads the DER form and openssl reads the PEM form of the same certificate.
        const Bytes der = pki_file(std::string(f) + ".der");
        ASSERT_FALSE(der.empty());
        TCertificate c;
        ASSERT_EQ(c.SetCertificate(der.data(), static_cast<long>(der.size())), 0);
        EXPECT_EQ(serial_hex(c), openssl_field(pem, "-serial"));

        // Each size getter sizes the buffer before the matching copy getter fills it.
        Bytes subject(static_cast<size_t>(c.GetSubjectNameSize()));
        ASSERT_EQ(c.GetSubjectName(subject.data()), 0);
        Bytes issuer(static_cast<size_t>(c.GetIssuerNameSize()));
        ASSERT_EQ(c.GetIssuerName(issuer.data()), 0);
        // RFC2253 puts the CN first, as the library's text does. Clearing esc_msb keeps UTF-8
        // bytes raw instead of escaping them, so Cyrillic names compare byte for byte.
        EXPECT_EQ(name_text(subject), rfc2253_as_library(openssl_field(pem, "-subject -nameopt RFC2253,-esc_msb")));
        EXPECT_EQ(name_text(issuer), rfc2253_as_library(openssl_field(pem, "-issuer -nameopt RFC2253,-esc_msb")));

        // Each buffer holds the 15-character 4-digit-year time plus its terminating NUL.
        char nb[16], na[16];
        ASSERT_EQ(c.GetValidity(nb, na), 0);
        EXPECT_EQ(openssl_time(nb), openssl_field(pem, "-startdate"));
        EXPECT_EQ(openssl_time(na), openssl_field(pem, "-enddate"));

        int version = -1;
        ASSERT_EQ(c.GetVersion(&version), 0);
        const std::string text = openssl_out("openssl x509 -in " + pem + " -noout -text");
        // GetVersion is 0-based (0 for v1), while openssl prints "Version: 1" to "Version: 3",
        // hence the + 1.
        EXPECT_NE(text.find("Version: " + std::to_string(version + 1)), std::string::npos);

        const long ext_size = c.GetExtensionsSize();
        // v1 and v2 certificates must report no extensions. The remaining checks are skipped for
        // them.
        if (version < 2) {
            EXPECT_EQ(ext_size, 0);
            continue;
        }
        Bytes ext(static_cast<size_t>(ext_size));
        ASSERT_EQ(c.GetExtensions(ext.data()), 0);
        TExtensions e;
        ASSERT_EQ(e.SetExtensionsFullASN(ext.data(), ext_size), 0);
        // A single openssl call prints all five extensions, each under its own heading, and
        // ext_line picks them out.
        const std::string exts = openssl_out(
            "openssl x509 -in " + pem +
            " -noout -ext subjectKeyIdentifier,authorityKeyIdentifier,keyUsage,basicConstraints,certificatePolicies");

        Bytes ski(static_cast<size_t>(e.GetSubjectKeyIDSize()));
        ASSERT_EQ(e.GetSubjectKeyID(ski.data()), 0);
        EXPECT_EQ(hex_colon(ski.data(), ski.size()), ext_line(exts, "Subject Key Identifier"));
        // The Authority Key Identifier is checked only when the certificate carries one. Part 0 is
        // its keyIdentifier.
        if (e.HaveExtension(EXTN_OID_AUTH_KEY_ID)) {
            Bytes aki(static_cast<size_t>(e.GetAuthKeyIDPartSize(0)));
            ASSERT_EQ(e.GetAuthKeyIDPartVal(0, aki.data()), 0);
            std::string line = ext_line(exts, "Authority Key Identifier");
            // openssl may print the identifier after a "keyid:" prefix. The six characters are
            // dropped when present.
            if (line.rfind("keyid:", 0) == 0) line = line.substr(6);
            EXPECT_EQ(hex_colon(aki.data(), aki.size()), line);
        }
        unsigned int bits = 0;
        ASSERT_EQ(e.GetKeyUsage(&bits), 0);
        unsigned expected = 0;
        // Splits openssl's comma list, for example "Digital Signature, Certificate Sign" becomes
        // 0x80 | 0x04 = 0x84. An unknown name stops the test and prints that name.
        std::stringstream names(ext_line(exts, "Key Usage"));
        for (std::string item; std::getline(names, item, ',');) {
            item = item.substr(item.find_first_not_of(' '));
            ASSERT_TRUE(usage_bit.count(item)) << item;
            expected |= usage_bit.at(item);
        }
        EXPECT_EQ(bits & 0xFF, expected);
        // openssl writes ": critical" after the heading when the extension is critical.
        EXPECT_EQ(e.IsCritical(EXTN_OID_KEY_USAGE), exts.find("Key Usage: critical") != std::string::npos);
        bool ca = false;
        int path = 0;
        // CA:FALSE is the DER default, so its SEQUENCE is empty: -3 with ca false.
        const int bc = e.GetBasicConstraints(&ca, &path);
        // Accepts either success or the empty-SEQUENCE shape code, and the latter only when ca
        // came back false.
        EXPECT_TRUE(bc == 0 || (bc == EXTN_ERR_SHAPE && !ca)) << bc;
        EXPECT_EQ(ext_line(exts, "Basic Constraints"), ca ? "CA:TRUE" : "CA:FALSE");
        // The library returns the policy OIDs as strings. They are rebuilt into openssl's "Policy:
        // <oid>" lines so the two lists compare as whole text.
        char** policies = nullptr;
        int count = 0;
        ASSERT_EQ(e.GetCertPolicies(&policies, &count), 0);
        std::string listed;
        for (int i = 0; i < count; ++i) listed += std::string("Policy: ") + policies[i] + "\n";
        const size_t at = exts.find("Certificate Policies:");
        ASSERT_NE(at, std::string::npos);
        std::string shown;
        std::stringstream lines(exts.substr(exts.find('\n', at) + 1));
        // Collects consecutive "Policy:" lines after the heading and stops at the first line
        // without one, such as the next heading.
        for (std::string line; std::getline(lines, line) && line.find("Policy:") != std::string::npos;)
            shown += line.substr(line.find_first_not_of(' ')) + "\n";
        EXPECT_EQ(listed, shown);
    }
}

// Serials are handed out in a 4-byte host-order form or as raw content octets; the three fixtures
// cover the 4-byte form twice and the raw form once.
TEST(TCertificateOpenssl, SerialForms) {
    struct Case {
        const char* file;
        long len;
        unsigned int host;
        const char* raw;
    } cases[] = {
        {"leaf-small.der", 4, 0x0A, nullptr},
        {"leaf-5octet.der", 4, 0xA1B2C3D4u, nullptr},
        {"leaf-16octet.der", 16, 0, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"},
    };
    for (const Case& k : cases) {
        const Bytes der = pki_file(k.file);
        TCertificate c;
        ASSERT_EQ(c.SetCertificate(der.data(), static_cast<long>(der.size())), 0) << k.file;
        unsigned char* p = nullptr;
        long n = 0;
        ASSERT_EQ(c.GetSerialNumber(&p, &n), 0);
        ASSERT_EQ(n, k.len) << k.file;
        unsigned int v = 0;
        // The unsigned overload gives the host value for the 4-byte form. For the 16-octet serial
        // it gives the first four raw bytes read in host order, as checked below.
        ASSERT_EQ(c.GetSerialNumber(&v), 0);
        if (k.raw) {
            EXPECT_EQ(std::memcmp(p, k.raw, 16), 0);
            unsigned int first = 0;
            std::memcpy(&first, k.raw, 4);
            EXPECT_EQ(v, first);
        } else {
            unsigned int host = 0;
            std::memcpy(&host, p, 4);
            EXPECT_EQ(host, k.host);
            EXPECT_EQ(v, k.host);
        }
    }
}

TEST(TCertificateOpenssl, VersionOneAndFarFuture) {
    // A v1 certificate: version 0, serial 0x0C, and no extensions.
    const Bytes v1 = pki_file("leaf-v1.der");
    TCertificate c;
    ASSERT_EQ(c.SetCertificate(v1.data(), static_cast<long>(v1.size())), 0);
    int version = -1;
    ASSERT_EQ(c.GetVersion(&version), 0);
    EXPECT_EQ(version, 0);
    unsigned int serial = 0;
    ASSERT_EQ(c.GetSerialNumber(&serial), 0);
    EXPECT_EQ(serial, 0x0Cu);
    EXPECT_EQ(c.GetExtensionsSize(), 0);

    const Bytes far = pki_file("leaf-2060.der");
    // The same object is reused, so SetCertificate must replace the previous certificate's state.
    ASSERT_EQ(c.SetCertificate(far.data(), static_cast<long>(far.size())), 0);
    char* nb = nullptr;
    char* na = nullptr;
    // The pointer overload returns the time text as stored. The UTCTime start keeps its 2-digit
    // year (13 characters), while the 2060 end, beyond UTCTime's range, is GeneralizedTime (15
    // characters).
    ASSERT_EQ(c.GetValidity(&nb, &na), 0);
    EXPECT_STREQ(nb, "240101000000Z");
    EXPECT_STREQ(na, "20600101000000Z");
}

TEST(TCertificateOpenssl, CyrillicNameReadsBack) {
    const Bytes der = pki_file("leaf-cyrillic.der");
    TCertificate c;
    ASSERT_EQ(c.SetCertificate(der.data(), static_cast<long>(der.size())), 0);
    Bytes subject(static_cast<size_t>(c.GetSubjectNameSize()));
    ASSERT_EQ(c.GetSubjectName(subject.data()), 0);
    // The name is parsed again from its DER so that both the part getter and the full-text getter
    // can be checked.
    TRDName n;
    ASSERT_EQ(n.SetNameFullASN(subject.data(), static_cast<long>(subject.size())), 0);
    // "Иван Петров": Windows-1251 from GetNamePart, UTF-8 in the full text.
    EXPECT_STREQ(n.GetNamePart(1, "CN"), "\xc8\xe2\xe0\xed \xcf\xe5\xf2\xf0\xee\xe2");
    EXPECT_EQ(std::string(n.GetNameFullStr()),
              "CN=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2;O=Test Org;C=KZ");
}

TEST(TCertificateOpenssl, TbsIsTheSignedOctets) {
    // The TBS handed out verifies under the issuer's key with openssl.
    const Bytes der = pki_file("leaf-small.der");
    TCertificate c;
    ASSERT_EQ(c.SetCertificate(der.data(), static_cast<long>(der.size())), 0);
    Bytes tbs(static_cast<size_t>(c.GetTBSSize()));
    ASSERT_EQ(c.GetTBS(tbs.data()), 0);
    // The certificate comes back byte-identical to the DER it was parsed from.
    EXPECT_EQ(c.GetCertificateSize(), static_cast<long>(der.size()));
    Bytes again(der.size());
    ASSERT_EQ(c.GetCertificate(again.data()), 0);
    EXPECT_EQ(again, der);
    long n = 0;
    // A null buffer asks only for the size, which is written into n. The second call then fills a
    // buffer of exactly that size.
    ASSERT_EQ(c.GetSignature(static_cast<unsigned char*>(nullptr), &n), 0);
    Bytes sig(static_cast<size_t>(n));
    ASSERT_EQ(c.GetSignature(sig.data(), &n), 0);
    std::ofstream(scratch("tbs.der"), std::ios::binary).write(reinterpret_cast<const char*>(tbs.data()), tbs.size());
    std::ofstream(scratch("tbs.sig"), std::ios::binary).write(reinterpret_cast<const char*>(sig.data()), sig.size());
    // Extracts the CA's public key as PEM, so openssl dgst can check the raw signature over the
    // TBS bytes.
    ASSERT_EQ(pki_openssl("openssl x509 -in ca2012.pem -pubkey -noout > '" + scratch("ca.pub") + "'"), 0);
    // The 256-bit Streebog digest matches the GOST 2012 signature used for leaf-small. A zero exit
    // means openssl accepted the signature over exactly the TBS the library handed out.
    EXPECT_EQ(pki_openssl("openssl dgst -md_gost12_256 -verify '" + scratch("ca.pub") + "' -signature '" +
                          scratch("tbs.sig") + "' '" + scratch("tbs.der") + "' >/dev/null"),
              0);
}

// Builds a certificate with the CA's subject as issuer and leaf-small's public key. openssl signs
// the TBS with the CA key, the library attaches the signature, and openssl must then verify the
// result.
TEST(TCertificateOpenssl, BuiltCertificatePassesOpensslVerify) {
    const Bytes ca_der = pki_file("ca2012.der");
    const Bytes key_der = pki_file("leaf-small.der");
    TCertificate ca, keysrc;
    ASSERT_EQ(ca.SetCertificate(ca_der.data(), static_cast<long>(ca_der.size())), 0);
    ASSERT_EQ(keysrc.SetCertificate(key_der.data(), static_cast<long>(key_der.size())), 0);
    Bytes ca_subject(static_cast<size_t>(ca.GetSubjectNameSize()));
    ASSERT_EQ(ca.GetSubjectName(ca_subject.data()), 0);
    char* alg = nullptr;
    unsigned char* key = nullptr;
    long key_len = 0;
    ASSERT_EQ(keysrc.GetSubjectKeyInfo(&alg, &key, &key_len), 0);
    char* p1 = nullptr;
    char* p2 = nullptr;
    ASSERT_EQ(keysrc.GetSubjectKeyInfoEx(&p1, &p2), 0);
    // An empty p2 is carried as "" and turned back into nullptr when the key is set.
    ASSERT_NE(p1, nullptr);  // GOST keys carry their parameter set
    const std::string alg_s = alg, p1_s = p1, p2_s = p2 ? p2 : "";
    const Bytes key_bits(key, key + key_len);

    TCertificate c;
    // Setters on an object with no TBS report CERT_ERR_NOT_READY. CreateTBS must come first.
    EXPECT_EQ(c.SetSerialNumber(1u), CERT_ERR_NOT_READY);
    ASSERT_EQ(c.CreateTBS(), 0);
    // The leading 0x00 keeps the INTEGER positive, because 0xA1 has its top bit set. The serial
    // reads back as "A1B2C3D4" from both the library and openssl.
    const unsigned char serial[5] = {0x00, 0xA1, 0xB2, 0xC3, 0xD4};
    ASSERT_EQ(c.SetSerialNumber(serial, 5), 0);
    // 1.2.643.7.1.1.3.2 is GOST R 34.10-2012 with the 256-bit Streebog digest, which matches the
    // dgst command below.
    ASSERT_EQ(c.SetSignAlgorithm("1.2.643.7.1.1.3.2"), 0);
    ASSERT_EQ(c.SetIssuerName(ca_subject.data(), static_cast<long>(ca_subject.size())), 0);
    ASSERT_EQ(c.SetSubjectNameStr("C=KZ;O=Test Org;CN=Built Here"), 0);
    // An end in 2055 lies past 2049, so it must be stored as GeneralizedTime. That is checked at
    // the end of the test.
    ASSERT_EQ(c.SetValidity("20200101000000Z", "20550101000000Z"), 0);
    ASSERT_EQ(c.SetSubjectKeyInfoEx(alg_s.c_str(), p1_s.c_str(), p2_s.empty() ? nullptr : p2_s.c_str(),
                                    key_bits.data(), static_cast<long>(key_bits.size())),
              0);
    Bytes tbs(static_cast<size_t>(c.GetTBSSize()));
    ASSERT_EQ(c.GetTBS(tbs.data()), 0);
    std::ofstream(scratch("built.tbs"), std::ios::binary).write(reinterpret_cast<const char*>(tbs.data()), tbs.size());
    // openssl signs the TBS file exactly as GetTBS produced it. AddSignature then places those
    // signature bytes into the certificate.
    ASSERT_EQ(pki_openssl("openssl dgst -md_gost12_256 -sign ca2012.key -out '" + scratch("built.sig") + "' '" +
                          scratch("built.tbs") + "'"),
              0);
    std::ifstream sig_in(scratch("built.sig"), std::ios::binary);
    const Bytes sig((std::istreambuf_iterator<char>(sig_in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(sig.empty());
    ASSERT_EQ(c.AddSignature(sig.data(), static_cast<long>(sig.size())), 0);
    Bytes cert(static_cast<size_t>(c.GetCertificateSize()));
    ASSERT_EQ(c.GetCertificate(cert.data()), 0);
    std::ofstream(scratch("built.der"), std::ios::binary).write(reinterpret_cast<const char*>(cert.data()), cert.size());

    const std::string built = "'" + scratch("built.der") + "'";
    // openssl verify is given the PEM form, converted here from the built DER.
    ASSERT_EQ(pki_openssl("openssl x509 -inform DER -in " + built + " -out '" + scratch("built.pem") + "'"), 0);
    EXPECT_EQ(pki_openssl("openssl verify -CAfile ca2012.pem '" + scratch("built.pem") + "' >/dev/null"), 0);
    // Strict DER: every header openssl asn1parse shows has the minimal length form.
    const std::string dump = openssl_out("openssl asn1parse -inform DER -in " + built);
    ASSERT_FALSE(dump.empty());
    // Each asn1parse line reports the header length hl and the content length l. Minimal DER needs
    // 2 header bytes below 128, 3 below 256, and 4 beyond. For example, l=300 is encoded as 82 01
    // 2C, giving hl=4.
    std::stringstream lines(dump);
    int headers = 0;
    for (std::string line; std::getline(lines, line);) {
        int hl = 0;
        long l = 0;
        const size_t at = line.find("hl=");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + at, "hl=%d l=%ld", &hl, &l), 2) << line;
        EXPECT_EQ(hl, l < 0x80 ? 2 : l < 0x100 ? 3 : 4) << line;
        ++headers;
    }
    // More than 20 headers shows that the whole structure was listed, not just a fragment.
    EXPECT_GT(headers, 20);
    TCertificate back;
    ASSERT_EQ(back.SetCertificate(cert.data(), static_cast<long>(cert.size())), 0);
    EXPECT_EQ(serial_hex(back), "A1B2C3D4");
    EXPECT_EQ(openssl_field(scratch("built.pem"), "-serial"), "A1B2C3D4");
    char nb[16], na[16];
    ASSERT_EQ(back.GetValidity(nb, na), 0);
    // The 2055 end reads back in the 15-character form, as set.
    EXPECT_STREQ(na, "20550101000000Z");
}

}  // namespace
