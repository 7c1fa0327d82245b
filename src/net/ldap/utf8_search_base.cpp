#include "net/ldap/utf8_search_base.h"

#include "tldapclient.h"

namespace zelto::ldap {

namespace {

// The client whose SearchStart runs for search_start_utf8 on this thread; the call is
// synchronous, so a thread-local mark reaches exactly that call (and none on another thread).
thread_local const TLDAPCLIENT* tUtf8BaseClient = nullptr;

class Utf8BaseMark {
public:
    explicit Utf8BaseMark(const TLDAPCLIENT* c) : saved_(tUtf8BaseClient) { tUtf8BaseClient = c; }
    ~Utf8BaseMark() { tUtf8BaseClient = saved_; }
    Utf8BaseMark(const Utf8BaseMark&) = delete;
    Utf8BaseMark& operator=(const Utf8BaseMark&) = delete;

private:
    const TLDAPCLIENT* saved_;
};

}  // namespace

int search_start_utf8(TLDAPCLIENT& c, const char* base, int scope, int deref, const char* attrs, bool typesOnly,
                      unsigned char* filter, int sizeLimit, int timeLimit) {
    const Utf8BaseMark mark(&c);
    return c.SearchStart(const_cast<char*>(base), scope, deref, attrs, typesOnly, filter, sizeLimit, timeLimit);
}

bool search_base_is_utf8(const TLDAPCLIENT& c) { return tUtf8BaseClient == &c; }

}  // namespace zelto::ldap
