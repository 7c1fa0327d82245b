// The information record of a TLS connection: protocol, cipher and both sides' certificates.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tls_layer.h"

namespace {

// The subject buffer asked for by fill_side is larger than this cap. ssl_get_side_info clamps
// subjectMax to 512.
constexpr int kMaxSubject = 512;
constexpr int kSubjectWanted = 1000;

// For example, 0x0303 yields "TLS/1.2". Any version not listed reads "Latest".
const char* protocol_name(int version) {
    switch (version) {
        case 2: return "SSL/2.0";
        case 0x0300: return "SSL/3.0";
        case 0x0301: return "TLS/1.0";
        case 0x0302: return "TLS/1.1";
        case 0x0303: return "TLS/1.2";
        case 0x0304: return "TLS/1.3";
        default: return "Latest";
    }
}

// A new buffer of n bytes plus a zero byte.
unsigned char* new_block(long n) { return static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n) + 1, 1)); }

// The subject in the library's form: "/" separators become ";", a leading ";" goes.
char* subject_text(const char* oneline) {
    // For example, "/CN=a/O=b" becomes "CN=a;O=b", while a lone ";" is kept. The strdup copy
    // belongs to the record and is freed by free_ssl_connect_info.
    std::string s = oneline;
    for (char& c : s)
        if (c == '/') c = ';';
    if (s.size() > 1 && s[0] == ';') s.erase(0, 1);
    return strdup(s.c_str());
}

// When the side has no certificate, nothing is written, so the calloc'd record keeps null pointers
// and zero lengths. An empty subject also stays null.
void fill_side(int peer, void* ssl, char*& subject, unsigned char*& serial, long& serialLen, unsigned char*& cert,
               long& certLen) {
    char text[kSubjectWanted + 1] = "";
    if (ssl_get_side_info(peer, ssl, text, kSubjectWanted, &serial, &serialLen, &cert, &certLen) != 0) return;
    if (text[0]) subject = subject_text(text);
}

}  // namespace

// Answers 0 on success and 1 when there is no connection, no bound library or no certificate.
// Serial and certificate are each encoded twice: first for the length, then into a zeroed block of
// n+1 bytes that the caller frees.
extern "C" int ssl_get_side_info(int peer, void* ssl, char* subject, int subjectMax, unsigned char** serial,
                                 long* serialLen, unsigned char** cert, long* certLen) {
    if (!ssl || !InstanceSSL) return 1;
    void* x509 = peer ? p_SSL_get_peer_certificate(ssl) : p_SSL_get_certificate(ssl);
    if (!x509) return 1;
    if (serial) *serial = nullptr;
    if (serialLen) *serialLen = 0;
    if (serial || serialLen) {
        void* integer = p_X509_get_serialNumber(x509);
        const long n = integer ? i2c_ASN1_INT(integer, nullptr) : 0;
        if (serialLen) *serialLen = n;
        if (serial && n >= 1 && (*serial = new_block(n)) != nullptr) {
            unsigned char* p = *serial;
            i2c_ASN1_INT(integer, &p);
        }
    }
    if (cert) {
        *cert = nullptr;
        if (certLen) *certLen = 0;
        const int n = p_i2d_X509(x509, nullptr);
        if (n >= 1 && (*cert = new_block(n)) != nullptr) {
            unsigned char* p = *cert;
            p_i2d_X509(x509, &p);
            if (certLen) *certLen = n;
        }
    }
    // The line buffer holds at most 510 characters, so it is cut only when subjectMax is 510 or
    // less. For subjectMax 20 and a 30-character name, 16 bytes are kept, then "..." and the
    // terminator; that path skips hex decoding.
    if (subject && subjectMax > 0) {
        subject[0] = '\0';
        if (subjectMax > kMaxSubject) subjectMax = kMaxSubject;
        char line[511] = "";
        p_X509_NAME_oneline(p_X509_get_subject_name(x509), line, sizeof line);
        if (line[0]) {
            if (static_cast<int>(std::strlen(line)) >= subjectMax) {
                // Cut with "..." so that it fits the caller's buffer.
                const int keep = subjectMax > 4 ? subjectMax - 4 : 0;
                std::memcpy(subject, line, static_cast<size_t>(keep));
                std::snprintf(subject + keep, static_cast<size_t>(subjectMax - keep), "...");
            } else {
                convertHexStr(line, subject);
            }
        }
    }
    // Only the peer certificate was obtained with a reference of its own. The connection's own
    // certificate is borrowed and is not freed.
    if (peer) p_X509_free(x509);
    return 0;
}

// Every heap field is freed, then the record itself; null fields are harmless to free.
extern "C" void free_ssl_connect_info(SSL_CONNECT_INFO* info) {
    if (!info) return;
    for (void* p :
         {static_cast<void*>(info->cipher), static_cast<void*>(info->peerSubject), static_cast<void*>(info->peerSerial),
          static_cast<void*>(info->peerCert), static_cast<void*>(info->ownSubject), static_cast<void*>(info->ownSerial),
          static_cast<void*>(info->ownCert)})
        std::free(p);
    std::free(info);
}

// Any earlier record in *info is freed first, so a caller must not keep the old pointer. With a
// null connection or an unbound library, the new record stays zeroed instead of null.
extern "C" void get_ssl_connect_info(void* ssl, SSL_CONNECT_INFO** info) {
    if (!info) return;
    free_ssl_connect_info(*info);
    *info = static_cast<SSL_CONNECT_INFO*>(std::calloc(1, sizeof(SSL_CONNECT_INFO)));
    SSL_CONNECT_INFO* r = *info;
    if (!r || !ssl || !InstanceSSL) return;
    std::snprintf(r->protocol, sizeof r->protocol, "%s", protocol_name(p_SSL_version(ssl)));
    fill_side(0, ssl, r->ownSubject, r->ownSerial, r->ownSerialLen, r->ownCert, r->ownCertLen);
    fill_side(1, ssl, r->peerSubject, r->peerSerial, r->peerSerialLen, r->peerCert, r->peerCertLen);
    const char* cipher = p_SSL_CIPHER_get_name(p_SSL_get_current_cipher(ssl));
    // The cipher is left null when the library reports no name.
    if (cipher && *cipher) r->cipher = strdup(cipher);
}
