// What the client's search slots share: caller text in UTF-8, and the entry or reference just
// read into the client's entry tree taken as the client's last entry or referrals.
#pragma once

#include <string>

class TLDAPCLIENT;

namespace zelto::ldap {

// Local 8-bit text as UTF-8 (NULL gives "").
std::string utf8_of(const char* s);
// The entry in c.entry becomes c.attrs (the previous ones freed) and lastDn; client codes.
int take_entry(TLDAPCLIENT& c);
// The reference in c.entry becomes c.referrals; client codes.
int take_reference(TLDAPCLIENT& c);

}  // namespace zelto::ldap
