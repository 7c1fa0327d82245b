/*
 * Keeps each provider container as a directory of files and loads it into one shared Container
 * object per directory. Container::open checks the name and hands back an object already open for
 * the same path; otherwise it makes the directory and writes an empty index (create), or reads the
 * index and each record's files (load). Callers change records and the current-key table under
 * Container::mutex, then call save. save rewrites every record's files and writes the index last,
 * each file through a temporary file and a rename. A Record derives its status from its kept
 * certificate's validity times, compared with the clock.
 */
#include "standin_container.h"

#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "standin_errors.h"

namespace standin {
namespace {

// Reads the whole file as bytes; only a file that cannot be opened returns false, so an empty file
// loads as empty.
bool readFile(const std::string& path, Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
bool writeFile(const std::string& path, const Bytes& data, mode_t mode) {
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    // The mode is set on the temporary file before any data goes in, so the renamed file keeps it,
    // e.g. 0600 for private keys.
    fchmod(fileno(f), mode);
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // A failing fclose also fails the write, since buffered bytes may be lost there.
    ok = (fclose(f) == 0) && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// Prints UTC time plus offsetSeconds as fixed-width YYYYMMDDHHMMSSZ digits, so plain string order
// follows time order.
std::string nowText(long offsetSeconds) {
    time_t t = time(nullptr) + offsetSeconds;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::mutex g_openMutex;
// Weak pointers: an entry does not keep a container alive, so once every holder drops it, the next
// open reads it from disk again.
std::map<std::string, std::weak_ptr<Container>> g_open;

}  // namespace

// Only these four algorithm values have a kind; any other alg gives kNoKind.
KeyKind kindOfAlg(uint32_t alg) {
    switch (alg) {
    case 0xA045:
    case 0xA04B:
        return kExchange;
    case 0xAA3A:
    case 0x2A4C:
        return kSignature;
    default:
        return kNoKind;
    }
}

// Eight bytes FE 'K' 'R' 'V' then num little-endian: num 0x01020304 gives FE 'K' 'R' 'V' 04 03 02
// 01.
Bytes Record::value() const {
    return Bytes{0xFE, 'K', 'R', 'V', static_cast<uint8_t>(num), static_cast<uint8_t>(num >> 8),
                 static_cast<uint8_t>(num >> 16), static_cast<uint8_t>(num >> 24)};
}

uint32_t Record::status() const {
    // Checked in order: a fixed status wins, no serial gives 0, and a serial without a certificate
    // gives 1.
    if (statusOverride >= 0) return static_cast<uint32_t>(statusOverride);
    if (serial.empty()) return 0;
    if (cert.empty()) return 1;
    std::string now = nowText(0);
    // The times compare as text, which follows time order only while notBefore and notAfter use
    // the same fixed-width form that nowText prints.
    if (now < notBefore || now > notAfter) return 3;
    // A certificate whose notAfter falls before now plus 30 days (2,592,000 seconds) reports 2
    // instead of 1.
    return nowText(30L * 86400) > notAfter ? 2 : 1;
}

bool Record::setCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    Cert x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x) return false;
    // d2i_X509 advances p past the certificate, so only the parsed bytes are kept: 900 bytes of
    // certificate followed by 20 more store 900.
    cert.assign(der.begin(), der.begin() + (p - der.data()));
    serial = serialConvention(X509_get0_serialNumber(x.get()));
    notBefore = timeText(X509_get0_notBefore(x.get()));
    notAfter = timeText(X509_get0_notAfter(x.get()));
    subject = dnText(X509_get_subject_name(x.get()));
    return true;
}

// Rejects names that would leave <root> or name it: empty, over 200 characters, '.', '..', any '/'
// or an embedded NUL.
bool Container::validName(const std::string& n) {
    return !n.empty() && n.size() <= 200 && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\0') == std::string::npos;
}

std::shared_ptr<Container> Container::open(const std::string& root, const std::string& name, bool create,
                                           uint32_t* error) {
    if (!validName(name)) {
        *error = kErrBadKeyset;
        return nullptr;
    }
    std::string dir = root + "/" + name;
    std::lock_guard<std::mutex> lock(g_openMutex);
    // An object still held elsewhere is shared rather than reloaded; asking to create it then
    // fails as already existing.
    if (auto existing = g_open[dir].lock()) {
        if (create) {
            *error = kErrExists;
            return nullptr;
        }
        return existing;
    }
    struct stat st {};
    bool exists = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Creating an existing directory fails, and so does opening a missing one.
    if (create == exists) {
        *error = create ? kErrExists : kErrBadKeyset;
        return nullptr;
    }
    // The root may already exist; only other mkdir failures stop creation.
    if (create && (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)) {
        *error = kErrBadKeyset;
        return nullptr;
    }
    if (create && mkdir(dir.c_str(), 0700) != 0) {
        *error = kErrBadKeyset;
        return nullptr;
    }
    auto c = std::make_shared<Container>();
    c->dir = dir;
    c->name = name;
    // A new container is saved at once, so its directory holds an index that load can read later.
    if (create ? !c->save() : !c->load()) {
        *error = kErrBadKeyset;
        return nullptr;
    }
    g_open[dir] = c;
    return c;
}

Record* Container::byNum(uint32_t num) {
    for (auto& r : records)
        if (r.num == num) return &r;
    return nullptr;
}

Record* Container::byId(uint64_t id) {
    // The high 32 bits must equal kRecordIdBase; the low 32 bits are the record number.
    if ((id & 0xFFFFFFFF00000000ull) != kRecordIdBase) return nullptr;
    return byNum(static_cast<uint32_t>(id));
}

Record& Container::add(uint32_t alg, uint32_t flag, Pkey key) {
    Record r;
    // Numbers are taken from next, which add increments.
    r.num = next++;
    r.alg = alg;
    r.flag = flag;
    r.key = std::move(key);
    records.push_back(std::move(r));
    return records.back();
}

// Reads container.txt as whitespace-separated words; any unknown word, malformed record line or
// failed number read fails the whole load.
bool Container::load() {
    Bytes index;
    if (!readFile(dir + "/container.txt", index)) return false;
    std::istringstream in(std::string(index.begin(), index.end()));
    std::string word;
    while (in >> word) {
        if (word == "next") {
            in >> next;
        } else if (word == "current") {
            uint32_t kind = 0, num = 0;
            in >> kind >> num;
            // current lines for kinds other than 1 and 2 are ignored.
            if (kind == kExchange || kind == kSignature) current[kind] = num;
        } else if (word == "record") {
            Record r;
            std::string alg, flag, status;
            in >> r.num >> alg >> flag >> status;
            if (alg.rfind("alg=", 0) != 0 || flag.rfind("flag=", 0) != 0 || status.rfind("status=", 0) != 0)
                return false;
            r.alg = static_cast<uint32_t>(std::stoul(alg.substr(4), nullptr, 16));
            r.flag = static_cast<uint32_t>(std::stoul(flag.substr(5)));
            r.statusOverride = std::stoi(status.substr(7));
            std::string base = dir + "/" + std::to_string(r.num);
            Bytes pem, der;
            // Each record needs a readable private key; a certificate file is optional but must
            // parse when present.
            if (!readFile(base + ".key", pem) || !(r.key = privateKeyFromPem(pem))) return false;
            if (readFile(base + ".crt", der) && !r.setCertificate(der)) return false;
            // The serial file is read only when no certificate was kept, since setCertificate
            // already takes the serial from the certificate.
            if (r.cert.empty()) readFile(base + ".sn", r.serial);
            readFile(base + ".ca", r.ca);
            records.push_back(std::move(r));
        } else {
            return false;
        }
        if (!in) return false;
    }
    return true;
}

// Record files are written before container.txt, so the index is replaced only after all its
// records are on disk; a failure returns false with the old index still in place.
bool Container::save() {
    std::ostringstream out;
    out << "next " << next << "\n";
    // Only kinds 1 and 2 are written, and 0 means none, so unset slots produce no line.
    for (uint32_t k : {1u, 2u})
        if (current[k]) out << "current " << k << " " << current[k] << "\n";
    for (const auto& r : records) {
        char line[96];
        snprintf(line, sizeof line, "record %u alg=%x flag=%u status=%d\n", r.num, r.alg, r.flag,
                 r.statusOverride);
        out << line;
        std::string base = dir + "/" + std::to_string(r.num);
        if (!writeFile(base + ".key", privateKeyPem(r.key.get()), 0600)) return false;
        // A kept certificate removes any serial-only file, and a serial-only record removes a
        // stale certificate file, so load finds one or the other.
        if (!r.cert.empty()) {
            if (!writeFile(base + ".crt", r.cert, 0644)) return false;
            unlink((base + ".sn").c_str());
        } else {
            unlink((base + ".crt").c_str());
            if (!r.serial.empty() && !writeFile(base + ".sn", r.serial, 0644)) return false;
        }
        if (!r.ca.empty() && !writeFile(base + ".ca", r.ca, 0644)) return false;
    }
    std::string text = out.str();
    return writeFile(dir + "/container.txt", Bytes(text.begin(), text.end()), 0600);
}

}  // namespace standin
