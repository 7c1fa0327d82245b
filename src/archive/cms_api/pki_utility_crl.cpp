// GetCRLEx, GetCRL and FreeCRL: a CRL from the certificate store or from a file, handed out
// in one buffer of the library that ends in an extra zero byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/api/store_timeout.h"
#include "pki_utility.h"
#include "tcrtsimple.h"

namespace {

constexpr int kNoMemory = 270;

int fail(int* ext, int detail) {
    if (ext) *ext = detail;
    return PKIU_ERR_CRL_FETCH;
}

unsigned char* zero_ended_copy(const unsigned char* data, size_t len) {
    auto* buf = static_cast<unsigned char*>(malloc(len + 1));
    if (!buf) return nullptr;
    if (len) memcpy(buf, data, len);
    buf[len] = 0;
    return buf;
}

// The whole fetch (binds, reads and their retries) takes one time-out: the store time-out
// the caller gave the archive API, else the store client's own.
int from_store(const char* url, const char* proxy, unsigned char** out, long* len, int* ext) {
    TCRTSIMPLE client;
    if (const int seconds = zelto::archive::store_timeout()) client.SetTimeOut(seconds);
    if (proxy && *proxy) {
        // A proxy the client cannot apply fails the fetch: the directory is never asked around it.
        client.SetProxy(const_cast<char*>(proxy));
        if (const int refused = client.ProxyError()) return fail(ext, refused);
    }
    unsigned char* crl = nullptr;
    long crlLen = 0;
    const int rc = client.GetCRL(const_cast<char*>(url), &crl, &crlLen);
    if (rc != 0) return fail(ext, rc);
    if (!crl || crlLen < 0) return fail(ext, CRTS_ERR_CRL_NOT_FOUND);
    if (!(*out = zero_ended_copy(crl, static_cast<size_t>(crlLen)))) return fail(ext, kNoMemory);
    *len = crlLen;
    return PKIU_OK;
}

// The size is taken from the open descriptor, so the file read is the one measured. The
// caller's own file may be reached through a link; the open does not wait (a FIFO nobody
// writes), and only a regular file is read (anything else fails as a folder does).
int from_file(const char* path, unsigned char** out, long* len, int* ext) {
    struct stat st;
    if (stat(path, &st) != 0) return fail(ext, PKIU_ERR_FILE_STAT);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(ext, PKIU_ERR_FILE_OPEN);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return fail(ext, PKIU_ERR_FILE_READ);
    }
    const size_t size = static_cast<size_t>(st.st_size);
    auto* buf = static_cast<unsigned char*>(malloc(size + 1));
    size_t got = 0;
    while (buf && got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!buf || got != size) {
        free(buf);
        return fail(ext, PKIU_ERR_FILE_READ);
    }
    buf[size] = 0;
    *out = buf;
    *len = static_cast<long>(size);
    return PKIU_OK;
}

}  // namespace

extern "C" int GetCRLEx(void** crl, int source, const char* name, const char* proxy, void** crl2, long* len,
                        int* ext) {
    if (ext) *ext = 0;
    if (!name || !*name || !crl || !len) return PKIU_ERR_PARAMS;
    unsigned char* buf = nullptr;
    int rc;
    if (source == PKIU_CRL_FROM_STORE)
        rc = from_store(name, proxy, &buf, len, ext);
    else if (source == PKIU_CRL_FROM_FILE)
        rc = from_file(name, &buf, len, ext);
    else
        return PKIU_ERR_PARAMS;
    if (rc != PKIU_OK) return rc;
    *crl = buf;
    if (crl2) *crl2 = buf;
    return PKIU_OK;
}

extern "C" int GetCRL(void** crl, int source, const char* name, void** crl2, long* len, int* ext) {
    return GetCRLEx(crl, source, name, nullptr, crl2, len, ext);
}

extern "C" void FreeCRL(void* buf) { free(buf); }
