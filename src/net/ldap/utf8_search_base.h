// A search whose base is UTF-8 already. SearchStart takes its base in the local code page,
// which holds only some scripts; a DN the caller gave in UTF-8 (a "José") goes to the
// directory as it stands instead, whatever code page its values would fit.
#pragma once

class TLDAPCLIENT;

namespace zelto::ldap {

// c.SearchStart with a UTF-8 base. The call goes through the client's own SearchStart, so a
// derived client sees it as any other search; the client's SearchStart then sends the base
// unconverted.
int search_start_utf8(TLDAPCLIENT& c, const char* base, int scope, int deref, const char* attrs, bool typesOnly,
                      unsigned char* filter, int sizeLimit, int timeLimit);

// True while search_start_utf8 runs for c on this thread.
bool search_base_is_utf8(const TLDAPCLIENT& c);

}  // namespace zelto::ldap
