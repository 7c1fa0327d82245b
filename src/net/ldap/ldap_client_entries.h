// What the client's search slots share: the entry or reference just read into the client's
// entry tree taken as the client's last entry or referrals.
#pragma once

class TLDAPCLIENT;

namespace zelto::ldap {

// The entry in c.entry becomes c.attrs (the previous ones freed) and lastDn; client codes.
int take_entry(TLDAPCLIENT& c);
// The reference in c.entry becomes c.referrals; client codes.
int take_reference(TLDAPCLIENT& c);

}  // namespace zelto::ldap
