// Persistent key containers of the stand-in provider.
//
// A container is a directory <root>/<name> holding:
//   container.txt   "next N", "current <kind> <record>" and one "record <n> alg=<hex>
//                   flag=<0|1> status=<-1|n>" line per key record
//   <n>.key         the record's private key (PEM, file mode 0600)
//   <n>.crt         the certificate bound to the key (DER), when one is kept
//   <n>.sn          the bound certificate's serial alone (INTEGER convention), when only the
//                   serial is kept
//   <n>.ca          the CA certificate kept with the key (DER)
// Record ids (the u64 handed out as key handle) are 0x4B52454300000000 | n; the record value
// (key-record offset 48, key parameter 52) is the 8 bytes FE 'K' 'R' 'V' followed by n as a
// little-endian u32.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin_crypto.h"

namespace standin {

constexpr uint64_t kRecordIdBase = 0x4B52454300000000ull;

enum KeyKind : uint32_t { kNoKind = 0, kExchange = 1, kSignature = 2 };
KeyKind kindOfAlg(uint32_t alg);

struct Record {
    uint32_t num = 0;
    uint32_t alg = 0;
    uint32_t flag = 0;         // 0 selectable key, 1 request key (no certificate bound yet)
    int statusOverride = -1;   // a fixed certificate status, or -1 to derive it
    Pkey key;
    Bytes cert;                // DER, when kept
    Bytes serial;              // INTEGER convention; from cert, or kept alone
    Bytes ca;                  // DER of the CA certificate kept with this key
    std::string notBefore, notAfter, subject;  // from cert

    uint64_t id() const { return kRecordIdBase | num; }
    Bytes value() const;
    KeyKind kind() const { return kindOfAlg(alg); }
    bool hasCertificateRecord() const { return !serial.empty(); }
    // 0 none usable, 1 valid, 2 valid and ending within 30 days, 3 expired or not yet valid;
    // a serial kept without certificate counts as valid.
    uint32_t status() const;
    // Sets cert (and the fields read from it); false when it does not parse.
    bool setCertificate(const Bytes& der);
};

class Container {
public:
    // Opens (or with create, makes) <root>/<name>; one shared object per open container.
    static std::shared_ptr<Container> open(const std::string& root, const std::string& name, bool create,
                                           uint32_t* error);
    static bool validName(const std::string& name);

    std::mutex mutex;  // guards everything below
    std::string dir;
    std::string name;
    std::vector<Record> records;
    uint32_t current[3] = {0, 0, 0};  // record number per kind, 0 none
    uint32_t next = 1;

    Record* byNum(uint32_t num);
    Record* byId(uint64_t id);
    Record& add(uint32_t alg, uint32_t flag, Pkey key);
    bool save();

private:
    bool load();
};

}  // namespace standin
