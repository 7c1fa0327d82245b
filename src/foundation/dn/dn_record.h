// Internal view of a parsed DN record: the vocabulary that names its parts, a checked walk
// over its parts and an owner that frees a record at scope end.
#pragma once

#include <string>
#include <string_view>

#include "dn_info.h"

namespace zelto::dn {

struct Vocabulary {
    const DN_TOKEN* rows;
    int count;
};

Vocabulary ldap_vocabulary();
Vocabulary cert_vocabulary();
// The vocabulary a record's printers use: the certificate one when the store is
// DN_EXT_STORE, the LDAP one otherwise.
Vocabulary vocabulary_of(const _DN_INFO& info);
// The first name of code in the vocabulary, or null.
const char* token_name(char code, Vocabulary v);

// A record is walkable when its count is in range and every counted part has a value.
bool record_ok(const _DN_INFO* info);

// Appends the record leaf first to out (see int_dns2dn_ex); false for a code the
// vocabulary lacks or an unwalkable record.
bool print_record(const _DN_INFO& info, bool whole, std::string_view sep, std::string& out);

// Owns a record for the length of a scope.
class DnRecord {
public:
    DnRecord();
    ~DnRecord();
    DnRecord(const DnRecord&) = delete;
    DnRecord& operator=(const DnRecord&) = delete;
    _DN_INFO* get() { return &info_; }
    const _DN_INFO& operator*() const { return info_; }
    const _DN_INFO* operator->() const { return &info_; }

private:
    _DN_INFO info_;
};

// Copies text into memory the record's owner frees with dn_info_free.
char* dup_text(std::string_view text);

}  // namespace zelto::dn
