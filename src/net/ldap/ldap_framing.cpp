// The LDAP client's message framing: requests out, responses in and checked.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codepage.h"
#include "foundation/asn1/asn1_node.h"
#include "net/ldap/ldap_call.h"
#include "foundation/asn1/byte_reader.h"
#include "net/ldap/messages/ldap_response_parts.h"
#include "net/socket/transfer_scope.h"
#include "foundation/runtime/secure_wipe.h"
#include "tasn1.h"
#include "tldapclient.h"
#include "tsock.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

using zelto::ldap::NodeInfo;
using zelto::ldap::uri_node_sound;

// The value of an ENUMERATED (two's complement, big-endian); false when it does not fit an
// int or is empty.
bool enumValue(const unsigned char* p, long len, long long& out) {
    if (len < 1 || len > 8) return false;
    zelto::ByteReader r(p, static_cast<size_t>(len));
    uint8_t b = 0;
    r.peek_u8(b);
    long long v = (b & 0x80) ? -1 : 0;
    while (r.u8(b)) v = static_cast<long long>((static_cast<unsigned long long>(v) << 8) | b);
    out = v;
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Server result codes that would read as one of the client's own codes.
bool collidesWithClientCode(long long code) { return code < 0 || (code >= 200 && code <= 314); }

constexpr int kServerOther = 80;

// The message id of a message read_element accepted (four octets in host order).
uint32_t message_id(TASN1& tree) {
    NodeInfo id;
    uint32_t value = 0;
    if (zelto::ldap::node_at(tree, id, 0) && id.len == 4 && id.value) std::memcpy(&value, id.value, 4);
    return value;
}

// Wipes the primitive contents of a node and of everything below it.
void wipe_contents(TLVNODE* node) {
    if (node->value) zelto::secure_wipe(node->value, static_cast<size_t>(zelto::asn1::content_len(node)));
    for (int i = 0; i < node->count; ++i) wipe_contents(node->children[i]);
}

}  // namespace

// Everything that describes the last response goes with it: the controls and the SASL
// credentials point into a tree the next response replaces.
void TLDAPCLIENT::clear_last_result() {
    if (lastDn) lastDn[0] = 0;
    diagnostic[0] = 0;
    lastResult = 0;
    referralCount = 0;
    std::free(respControls);
    respControls = nullptr;
    respControlCount = 0;
    saslCreds = nullptr;
    saslCredsLen = 0;
}

int TLDAPCLIENT::asn1_to_buff(TASN1* tree, unsigned char** der, long* len) {
    long size = 0;
    if (tree->SizeTree(&size, ASN1_END) != 0 || size <= 0) return LDAPC_ERR_REQUEST;
    auto* buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!buf) return LDAPC_ERR_MEMORY;
    if (tree->WriteTree(buf, ASN1_END) != 0) {
        std::free(buf);
        return LDAPC_ERR_REQUEST;
    }
    buf[size] = 0;
    *der = buf;
    *len = size;
    return 0;
}

int TLDAPCLIENT::send_request(TASN1* tree) { return send_tree(tree, false); }

int TLDAPCLIENT::send_secret_request(TASN1* tree) { return send_tree(tree, true); }

// Empties a request tree; one that held credentials has every content wiped first.
void TLDAPCLIENT::empty_request(TASN1* tree, bool secret) {
    if (secret) wipe_contents(tree->Root());
    tree->DelTree(nullptr, ASN1_END);
}

// Controls go with the next request only, sent or not: a request that fails takes them
// with it, so a control meant for it (a critical paging control) never rides on another.
int TLDAPCLIENT::send_tree(TASN1* tree, bool secret) {
    int waiting = 0;
    controls->InfoNode(nullptr, &waiting, nullptr, nullptr, ASN1_END);
    if (waiting > 0) {
        unsigned char* der = nullptr;
        long len = 0;
        int rc = asn1_to_buff(controls, &der, &len);
        std::unique_ptr<unsigned char, FreeDeleter> hold(der);
        controls->DelTree(nullptr, ASN1_END);
        // A request that cannot carry its controls is not sent without them.
        if (rc == 0 && tree->AddTreeLen(der, len, ASN1_END) != 0) rc = LDAPC_ERR_MEMORY;
        if (rc != 0) {
            empty_request(tree, secret);
            return rc;
        }
    }
    unsigned char* der = nullptr;
    long len = 0;
    const int rc = asn1_to_buff(tree, &der, &len);
    empty_request(tree, secret);
    if (rc != 0) return rc;
    std::unique_ptr<unsigned char, FreeDeleter> hold(der);
    int wrc;
    {
        const zelto::net::UncountedStep write(*sock);
        wrc = sock->WriteData(der, len);
    }
    if (secret) zelto::secure_wipe(der, static_cast<size_t>(len));
    if (wrc) return conv_error_sock(wrc, LDAPC_KIND_SEND);
    zelto::net::TransferScope::renew_grace(*sock);
    return 0;
}

// The element stays unread after these, so the connection cannot be used any more.
void TLDAPCLIENT::drop_connection() { sock->Disconnect(); }

// The socket's exact read waits for each next bytes at most the time-out, under the clock of
// the call in force (a failure, the time-out included, drops the connection).
int TLDAPCLIENT::read_exact(unsigned char* buf, long n) {
    if (n <= 0) return 0;
    long m = n;
    const int rc = sock->ReadData(buf, &m, 1);
    return rc != 0 ? conv_error_sock(rc, LDAPC_KIND_RECEIVE) : 0;
}

// Reads one whole element into tree and checks the message id; *stale is set for a
// response to an earlier request (dropped by the caller). The header is read octet by
// octet, so an element that is not an LDAP message is refused at its first octet.
int TLDAPCLIENT::read_element(TASN1* tree, bool* stale) {
    *stale = false;
    tree->DelTree(nullptr, ASN1_END);
    unsigned char head[6];
    int rc = read_exact(head, 1);
    if (rc != 0) return rc;
    if (head[0] != 0x30) {
        drop_connection();
        return expectTag == 'a' ? LDAPC_ERR_NOT_LDAP_SERVICE : LDAPC_ERR_NOT_LDAP;
    }
    if ((rc = read_exact(head + 1, 1)) != 0) return rc;
    long headLen = 2, total = 2 + head[1];
    if (head[1] & 0x80) {
        // The indefinite form (no length octets) and length fields over four octets cannot
        // be taken as one element.
        const int k = head[1] & 0x7F;
        if (k == 0 || k > 4) {
            drop_connection();
            return conv_error_sock(TSOCK_ERR_TOO_LONG, LDAPC_KIND_RECEIVE);
        }
        if ((rc = read_exact(head + 2, k)) != 0) return rc;
        headLen = 2 + k;
        unsigned long length = 0;
        zelto::ByteReader lr(head + 2, static_cast<size_t>(k));
        for (uint8_t b = 0; lr.u8(b);) length = (length << 8) | b;
        total = headLen + static_cast<long>(length);
    }
    if (total > LDAPC_MAX_RESPONSE) {
        drop_connection();
        return LDAPC_ERR_RESPONSE_TOO_LONG;
    }
    std::unique_ptr<unsigned char, FreeDeleter> buf(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total) + 1)));
    if (!buf) {
        drop_connection();
        return LDAPC_ERR_MEMORY;
    }
    std::memcpy(buf.get(), head, static_cast<size_t>(headLen));
    if ((rc = read_exact(buf.get() + headLen, total - headLen)) != 0) return rc;
    if (tree->CheckTree(buf.get(), total) != 0) return LDAPC_ERR_RESPONSE_CHECK;
    // Bounded before the tree is built: each element costs the tree far more than its octets.
    const long bound = std::max(LDAPC_MIN_ELEMENT_BOUND, total / LDAPC_ELEMENT_OCTETS);
    if (zelto::ldap::walk_elements(buf.get(), total, bound).elements > bound) {
        drop_connection();
        return LDAPC_ERR_RESPONSE_FORMAT;
    }
    if (tree->ReadTreeLen(buf.get(), total, ASN1_END) != 0) return LDAPC_ERR_RESPONSE_READ;

    NodeInfo msg, id;
    if (!node_at(*tree, msg) || (msg.count != 2 && msg.count != 3)) return LDAPC_ERR_RESPONSE_FORMAT;
    if (!node_at(*tree, id, 0) || id.tag != 0x02) return LDAPC_ERR_RESPONSE_FORMAT;
    // Ids of up to four octets come back as a host-order value of length 4.
    if (id.len != 4 || !id.value) return LDAPC_ERR_MESSAGE_ID;
    uint32_t value = 0;
    std::memcpy(&value, id.value, 4);
    if (value < msgId) {
        *stale = true;
        return 0;
    }
    return value == msgId ? 0 : LDAPC_ERR_MESSAGE_ID;
}

// The answer to the request under msgId. Messages of earlier requests are dropped, and what
// they brought is given back to the clock: they answer nothing, so they neither restart the
// wait nor feed the floor. The time they take is the answer's only beyond their allowance
// (StaleAllowance): the rest of a search the caller abandoned, arriving at a good rate, does
// not cost the answer its time-out, while a directory that sends only such messages ends the
// call by its time-out once the allowance is spent: the clock is looked at after each such
// message, since a directory that always has the next one waiting never makes a read wait.
// A message under id 0 is an unsolicited notice: the directory is ending the connection, so
// the call ends with its code.
int TLDAPCLIENT::recv_response(TASN1* tree) {
    clear_last_result();
    // The call's clock, or one of this answer's own when no call is in force.
    const zelto::ldap::LdapCall call(*this);
    zelto::net::TransferClock& clock = *zelto::net::TransferScope::active(*sock);
    clock.renew_grace();
    zelto::ldap::StaleAllowance allowance(zelto::net::seconds_ms(sock->timeOut));
    bool stale = true;
    while (stale) {
        const zelto::net::TransferClock::Mark before = clock.mark();
        const auto began = std::chrono::steady_clock::now();
        const int rc = read_element(tree, &stale);
        if (rc != 0) return rc;
        if (!stale) break;
        if (message_id(*tree) == 0) return take_notice(tree);
        const auto bytes = static_cast<long>(clock.mark().bytes - before.bytes);
        clock.rewind(before);
        if (allowance.excuses(bytes))
            clock.exclude(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began));
        if (clock.passed()) {
            drop_connection();
            return conv_error_sock(TSOCK_ERR_TIMEOUT, LDAPC_KIND_RECEIVE);
        }
    }
    NodeInfo msg, op;
    node_at(*tree, msg);
    if (!node_at(*tree, op, 1)) return LDAPC_ERR_RESPONSE_FORMAT;
    switch (op.tag) {
        case 0x64:
            return LDAPC_IN_PROGRESS;
        case 0x73:
            return LDAPC_REFERENCE;
        case 0x61:
        case 0x65:
        case 0x67:
        case 0x69:
        case 0x6B:
        case 0x6F:
            if (op.tag != expectTag) return LDAPC_ERR_RESPONSE_WAIT_TYPE;
            if (op.count != 3 && op.count != 4) return LDAPC_ERR_RESPONSE_FORMAT;
            break;
        case 0x78:
            if (expectTag != 'x') return LDAPC_ERR_RESPONSE_WAIT_TYPE;
            if (op.count < 3 || op.count > 5) return LDAPC_ERR_RESPONSE_FORMAT;
            break;
        default:
            return LDAPC_ERR_RESPONSE_TYPE;
    }
    const int code = parse_result(tree, op.tag, op.count);
    if (code == LDAPC_ERR_RESPONSE_FORMAT || code == LDAPC_ERR_MEMORY) return code;
    if (msg.count == 3) {
        const int rc = parse_controls(tree);
        if (rc != 0) return rc;
    }
    return code;
}

// A notice of disconnection (an extended response under id 0): its result code ends the
// call, a success code included, since the directory closes the connection; anything else
// under id 0 is malformed. The connection is dropped either way.
int TLDAPCLIENT::take_notice(TASN1* tree) {
    NodeInfo op;
    int code = LDAPC_ERR_RESPONSE_FORMAT;
    if (node_at(*tree, op, 1) && op.tag == 0x78 && op.count >= 3 && op.count <= 5) {
        code = parse_result(tree, op.tag, op.count);
        if (code == 0) code = kServerOther;
    }
    drop_connection();
    return code;
}

// The LDAPResult fields of the protocolOp at child 1: code, matched DN, diagnostic, and
// the bind response's SASL credentials or the search done's referral. Returns the result
// code to report, or a framing code (212).
int TLDAPCLIENT::parse_result(TASN1* tree, unsigned char opTag, int opCount) {
    NodeInfo code, dn, diag;
    long long value = 0;
    if (!node_at(*tree, code, 1, 0) || code.tag != 0x0A || !enumValue(code.value, code.len, value))
        return LDAPC_ERR_RESPONSE_FORMAT;
    const bool referral = opTag == 0x65 && opCount == 4;
    if (referral && value != LDAPC_SERVER_REFERRAL) return LDAPC_ERR_RESPONSE_FORMAT;
    if (!node_at(*tree, dn, 1, 1) || dn.tag != 0x04) return LDAPC_ERR_RESPONSE_FORMAT;
    if (!node_at(*tree, diag, 1, 2) || diag.tag != 0x04 || diag.len > 255) return LDAPC_ERR_RESPONSE_FORMAT;
    lastResult = static_cast<int>(value);
    if (dn.len > 0 && dn.value) {
        if (dn.len + 1 > lastDnSize) {
            auto* grown = static_cast<char*>(std::realloc(lastDn, static_cast<size_t>(dn.len) + 1));
            if (!grown) return LDAPC_ERR_MEMORY;
            lastDn = grown;
            lastDnSize = static_cast<int>(dn.len) + 1;
        }
        // UTF-8 never grows when converted to the local code page.
        utf2str(reinterpret_cast<const char*>(dn.value), lastDn);
    }
    if (diag.len > 0 && diag.value) std::memcpy(diagnostic, diag.value, static_cast<size_t>(diag.len));
    diagnostic[diag.len] = 0;

    if (opTag == 0x61) {
        saslCreds = nullptr;
        saslCredsLen = 0;
        if (opCount == 4) {
            NodeInfo creds;
            bool found = node_at(*tree, creds, 1, 3);
            if (found && (creds.tag & 0x20)) found = node_at(*tree, creds, 1, 3, 0, 1);
            // Only a primitive value is handed on: a constructed or missing node has a length
            // but no value, and the SASL step would read it from nowhere.
            if (found && !(creds.tag & 0x20) && creds.value && creds.len > 0) {
                saslCreds = creds.value;
                saslCredsLen = creds.len;
            }
        }
    }
    if (referral) {
        NodeInfo list;
        if (!node_at(*tree, list, 1, 3) || list.tag != 0xA3) return LDAPC_ERR_RESPONSE_FORMAT;
        for (int i = 0; i < list.count; ++i) {
            NodeInfo uri;
            if (!node_at(*tree, uri, 1, 3, i) || !uri_node_sound(uri)) return LDAPC_ERR_RESPONSE_FORMAT;
            // Further URIs are checked but not kept.
            if (referralCount < LDAPC_MAX_REFERRALS) referrals[referralCount++] = reinterpret_cast<char*>(uri.value);
        }
    }
    return collidesWithClientCode(value) ? kServerOther : static_cast<int>(value);
}

int TLDAPCLIENT::parse_controls(TASN1* tree) {
    NodeInfo list;
    if (!node_at(*tree, list, 2) || list.tag != 0xA0) return LDAPC_ERR_RESPONSE_FORMAT;
    auto* arr = static_cast<RESP_CONTROL*>(std::calloc(static_cast<size_t>(list.count) + 1, sizeof(RESP_CONTROL)));
    if (!arr) return LDAPC_ERR_MEMORY;
    std::unique_ptr<RESP_CONTROL, FreeDeleter> hold(arr);
    for (int i = 0; i < list.count; ++i) {
        NodeInfo ctl, type, next;
        // A control may carry its type alone (RFC 4511), criticality and value being optional.
        if (!node_at(*tree, ctl, 2, i) || ctl.tag != 0x30 || ctl.count < 1 || ctl.count > 3)
            return LDAPC_ERR_RESPONSE_FORMAT;
        if (!node_at(*tree, type, 2, i, 0) || type.tag != 0x04) return LDAPC_ERR_RESPONSE_FORMAT;
        arr[i].oid = reinterpret_cast<char*>(type.value ? type.value : reinterpret_cast<unsigned char*>(const_cast<char*>("")));
        int at = 1;
        if (at < ctl.count && node_at(*tree, next, 2, i, at) && next.tag == 0x01) {
            arr[i].critical = (next.len > 0 && next.value && next.value[0] != 0) ? 1 : 0;
            ++at;
        }
        if (at < ctl.count) {
            if (!node_at(*tree, next, 2, i, at) || next.tag != 0x04 || at + 1 != ctl.count)
                return LDAPC_ERR_RESPONSE_FORMAT;
            arr[i].value = next.value;
            arr[i].len = next.len;
        }
    }
    respControls = hold.release();
    respControlCount = list.count;
    return 0;
}
