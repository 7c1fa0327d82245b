// Certificates, CRLs and CMS messages made at run time by the openssl command, in a
// temporary folder that is removed afterwards. Header-only so that benchmarks can use it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelto::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zelto-pki-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a shell command in dir with its output discarded; true on exit status 0.
inline bool shell(const std::string& dir, const std::string& cmd) {
    const std::string full = "cd '" + dir + "' && " + cmd + " >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// A self-signed CA (EC P-256) in dir: ca.key, ca.pem and ca.der.
inline bool make_ca(const TempDir& dir) {
    return shell(dir.path(),
                 "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
                 "-out ca.pem -days 3650 -subj '/C=KZ/O=Zelto Test/CN=Zelto Test CA' "
                 "-addext 'keyUsage=critical,keyCertSign,cRLSign,digitalSignature' "
                 "-addext 'subjectAltName=DNS:ca.example,email:ca@example.org'") &&
           shell(dir.path(), "openssl x509 -in ca.pem -outform DER -out ca.der");
}

// A CRL signed by the CA of make_ca with `revoked` entries (serials 1000, 1001, ...; every
// third one with a reason code) made by openssl ca -gencrl from a generated index: crl.der.
inline bool make_crl(const TempDir& dir, int revoked) {
    {
        std::ofstream idx(dir.file("index.txt"));
        static const char* reasons[] = {"", ",keyCompromise", ",superseded"};
        for (int i = 0; i < revoked; ++i) {
            char line[160];
            std::snprintf(line, sizeof line, "R\t301231235959Z\t240101%02d%02d%02dZ%s\t%06X\tunknown\t/CN=user%d\n",
                          (i / 3600) % 24, (i / 60) % 60, i % 60, reasons[i % 3], 0x1000 + i, i);
            idx << line;
        }
        std::ofstream cnf(dir.file("ca.cnf"));
        cnf << "[ca]\ndefault_ca=zelto\n[zelto]\ndatabase=index.txt\ncrlnumber=crlnumber\n"
               "certificate=ca.pem\nprivate_key=ca.key\ndefault_md=sha256\ndefault_crl_days=30\n";
        std::ofstream num(dir.file("crlnumber"));
        num << "01\n";
    }
    return shell(dir.path(), "openssl ca -config ca.cnf -gencrl -out crl.pem") &&
           shell(dir.path(), "openssl crl -in crl.pem -outform DER -out crl.der");
}

// CMS SignedData over `size` octets of content, signed by the CA of make_ca: cms.der
// (DER, definite lengths) and cms.ber (streamed: indefinite lengths, the content cut into
// constructed OCTET STRING fragments). The content is in content.bin.
inline bool make_cms(const TempDir& dir, size_t size) {
    std::vector<uint8_t> content(size);
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
    if (!write_file(dir.file("content.bin"), content)) return false;
    const std::string sign = "openssl cms -sign -binary -nodetach -in content.bin -signer ca.pem -inkey ca.key ";
    return shell(dir.path(), sign + "-outform DER -out cms.der") &&
           shell(dir.path(), sign + "-stream -outform DER -out cms.ber");
}

}  // namespace zelto::test
