// Confirmations outside the copy: the deletion with its signed DELETE confirmation, the
// stand-alone check of a confirmation block, and the pieces the copy shares with them.
#include "exchange/copy/vc_confirm.h"

#include <cstring>
#include <memory>
#include <vector>

#include "debug_trace.h"
#include "exchange/api/vc_handle.h"
#include "exchange/api/vc_remote.h"
#include "tauth.h"
#include "vnode_codes.h"
#include "vnodes.h"

namespace zelto::exchange {

namespace {

constexpr char kConfirmationPrefix[] = "CONFIRMATION::";
// Validity of the certificates a stand-alone check fetches.
constexpr int kCheckValidTime = 1800;

// A deep copy of a decoded confirmation: the record the check hands out belongs to the
// session object of the call, which ends with the call.
class SignInfoCopy {
public:
    // Clears first, so a record handed out earlier is released. Then it copies each text and byte
    // field into storage this object owns, and the record returned stays valid until the next take
    // or clear on the same object.
    CMS_SIGN_INFO* take(const CMS_SIGN_INFO& from) {
        clear();
        info_.version = from.version;
        info_.contentType = text(from.contentType);
        info_.content = bytes(from.content, from.contentLen);
        info_.contentLen = from.content ? from.contentLen : 0;
        // Null signer entries are skipped, so the copy's count can be smaller than the source's. A
        // null signers array gives a count of 0 and a null array.
        for (int i = 0; i < from.count && from.signers; ++i)
            if (from.signers[i]) signers_.push_back(signer(*from.signers[i]));
        // info_.signers points into pointers_, which is not changed again until the next clear, so
        // the array it hands out stays put.
        for (auto& s : signers_) pointers_.push_back(s.get());
        info_.signers = pointers_.empty() ? nullptr : pointers_.data();
        info_.count = static_cast<int>(pointers_.size());
        return &info_;
    }

    void clear() {
        info_ = CMS_SIGN_INFO{};
        signers_.clear();
        pointers_.clear();
        storage_.clear();
    }

private:
    // A copy of n bytes and a zero after them, so copied texts stay terminated.
    unsigned char* bytes(const unsigned char* p, long n) {
        if (!p) return nullptr;
        // A negative or zero length still gets one terminating zero byte. For example, n = -1
        // makes len 0 and a one-byte buffer holding 0.
        const size_t len = n > 0 ? static_cast<size_t>(n) : 0;
        storage_.push_back(std::make_unique<unsigned char[]>(len + 1));
        std::memcpy(storage_.back().get(), p, len);
        storage_.back()[len] = 0;
        return storage_.back().get();
    }
    char* text(const char* s) {
        return s ? reinterpret_cast<char*>(bytes(reinterpret_cast<const unsigned char*>(s),
                                                 static_cast<long>(std::strlen(s))))
                 : nullptr;
    }
    std::unique_ptr<CMS_SIGNER> signer(const CMS_SIGNER& s) {
        // The copy keeps the source's lengths and plain fields. Each pointer field is then
        // replaced by this object's own copy, so nothing points back into the session's record.
        auto c = std::make_unique<CMS_SIGNER>(s);
        c->senderDN = text(s.senderDN);
        c->issuerDN = text(s.issuerDN);
        c->serial = bytes(s.serial, s.serialLen);
        c->digestAlg = text(s.digestAlg);
        c->digest = bytes(s.digest, s.digestLen);
        c->signatureAlg = text(s.signatureAlg);
        c->signature = bytes(s.signature, s.signatureLen);
        c->signTimeText = text(s.signTimeText);
        c->signedAttrs = bytes(s.signedAttrs, s.signedAttrsLen);
        c->certificate = bytes(s.certificate, s.certificateLen);
        return c;
    }

    CMS_SIGN_INFO info_{};
    std::vector<std::unique_ptr<CMS_SIGNER>> signers_;
    std::vector<CMS_SIGNER*> pointers_;
    std::vector<std::unique_ptr<unsigned char[]>> storage_;
};

// Each thread has its own record, so a vcCheckConfirm result stays readable until that same
// thread's next check.
thread_local SignInfoCopy lastChecked;

}  // namespace

bool confirmation_name(const char* name, std::string* out) {
    if (!name) return false;
    const size_t prefix = sizeof kConfirmationPrefix - 1;
    // The prefixed name and its terminator must fit in VC_PATH_SIZE. The prefix is 14 characters,
    // so a name of VC_PATH_SIZE - 14 characters or more is refused. strnlen stops at VC_PATH_SIZE,
    // so an overlong name is also refused.
    if (strnlen(name, VC_PATH_SIZE) + prefix >= VC_PATH_SIZE) return false;
    *out = std::string(kConfirmationPrefix) + name;
    return true;
}

// Every output is reset at construction, so a caller sees null, 0 or an empty text on any failure
// path that sets nothing.
Outputs::Outputs(unsigned char** conf, long* conflen, char* conftext) : conf_(conf), conflen_(conflen), conftext_(conftext) {
    if (conf_) *conf_ = nullptr;
    if (conflen_) *conflen_ = 0;
    if (conftext_) conftext_[0] = '\0';
}

void Outputs::text(const std::string& t) {
    if (conftext_) copy_text(conftext_, t.c_str(), VC_PATH_SIZE);
}

void Outputs::block(unsigned char* data, long len) {
    if (conf_) *conf_ = data;
    length(len);
}

void Outputs::length(long len) {
    if (conflen_) *conflen_ = len;
}

int write_confirmation(PIPE_STRUCT* p, const std::string& confName, unsigned char* data, unsigned long len,
                       const WriteCodes& codes, int* detail) {
    TVNodes* store = p->store;
    unsigned long size = len;
    int rc = store->OpenNode(const_cast<char*>(confName.c_str()), &size, VN_OPEN_WRITE | VN_OPEN_NEW);
    if (rc) {
        *detail = rc;
        return codes.open;
    }
    // After a failed write the node is still closed to end the transfer. The close's own code is
    // ignored, and detail keeps the write's code.
    if ((rc = store->WriteBlock(data, len)) != 0) {
        store->CloseNode();
        *detail = rc;
        return codes.write;
    }
    // The close reads the server's final reply: a confirmation it did not store is not written.
    if ((rc = store->CloseNode()) != 0) {
        *detail = rc;
        return codes.close;
    }
    return 0;
}

}  // namespace zelto::exchange

using namespace zelto::exchange;

namespace {

// The confirmation name is checked before the message is deleted, so a name too long for its
// confirmation never deletes a message without one.
int delete_message(PIPE_STRUCT* p, char* name) {
    std::string confName;
    if (!confirmation_name(name, &confName)) return VC_ERR_PARAM;
    int rc = p->store->DelNode(name);
    if (rc) return store_failure(p, rc, VC_ERR_DELETE);
    if (is_aborted(p)) return VC_ERR_ABORTED;
    if (!p->remote) return 0;

    // The signed content is the message name, CRLF, then DELETE. The length starts as confBuffer's
    // capacity and comes back as the signed size.
    const std::string text = std::string(name) + "\r\nDELETE";
    unsigned long len = static_cast<unsigned long>(p->confSize);
    rc = remote_session(p)->CreateMessage(p->mydn, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                                          text.size(), p->confBuffer, &len);
    if (rc) return store_failure(p, rc, VC_ERR_CMD_CONF_CREATE);
    if (is_aborted(p)) return VC_ERR_ABORTED;
    int detail = 0;
    // A failed close is reported with the write's code.
    rc = write_confirmation(p, confName, p->confBuffer, len,
                            {VC_ERR_CMD_CONF_OPEN, VC_ERR_CMD_CONF_WRITE, VC_ERR_CMD_CONF_WRITE}, &detail);
    // The signed block is wiped from the handle's buffer whether or not the write succeeded.
    std::memset(p->confBuffer, 0, static_cast<size_t>(p->confSize));
    if (rc) return store_failure(p, detail, rc);
    return is_aborted(p) ? VC_ERR_ABORTED : 0;
}

}  // namespace

extern "C" {

int vcDelMessage(void* h, char* name) {
    VC_TRACE("vcDelMessage [%08X]:  file=%s", trace_id(h), name ? name : "");
    PIPE_STRUCT* p = lookup(h);
    if (!p) return finish("vcDelMessage", h, nullptr, VC_ERR_HANDLE);
    p->detail = 0;
    if (is_aborted(p)) return finish("vcDelMessage", h, p, VC_ERR_ABORTED);
    // The buffer is wiped before the deletion, so no earlier block remains in it while this call
    // runs.
    std::memset(p->confBuffer, 0, static_cast<size_t>(p->confSize));
    return finish("vcDelMessage", h, p, delete_message(p, name));
}

int vcCheckConfirm(char* signer, unsigned char* data, unsigned long len, CMS_SIGN_INFO** out) {
    if (out) *out = nullptr;
    // The previous result is released even when this check fails.
    lastChecked.clear();
    TAUTH auth;
    int rc = auth.InitCSPOLD(nullptr);
    if (rc) return rc;
    auth.SetStoreVTime(kCheckValidTime);
    CMS_SIGN_INFO* info = nullptr;
    rc = auth.CheckMessage(signer, data, len, &info);
    // The decoded record belongs to auth, which ends with this call, so the thread's deep copy is
    // handed out instead.
    if (rc == 0 && out && info) *out = lastChecked.take(*info);
    return rc;
}

}  // extern "C"
