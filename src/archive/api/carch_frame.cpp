// The archive API frame: handles, their store settings, the last error and the error texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "archive/api/carch_detailed.h"
#include "archive/api/carch_handle.h"
#include "archive/api/trace_mask.h"
#include "archive/api/store_timeout.h"
#include "carch_composite.h"
#include "cert_cache.h"
#include "crt_verify.h"
#include "crypto/messages/cms_copies.h"
#include "ext_codes.h"
#include "foundation/text/cp1251_literal.h"
#include "hlist.h"
#include "tarchive.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "tdearchive.h"
#include "tscsp.h"
#include "url_desc.h"
#include "zelto_startup.h"

namespace zelto::carch {

// Answers nullptr for a null handle, before the list exists, or for a pointer not in the list.
// Membership is checked before the pointer is treated as a record, so a closed handle is refused.
ARCH_STRUCT* registered(void* h) {
    if (!h || !chlist || !chlist->exist(h)) return nullptr;
    return static_cast<ARCH_STRUCT*>(h);
}

// Stops at the first terminator or after CARCH_DN_MAX characters and always terminates, so dst
// needs CARCH_DN_MAX + 1 bytes.
void copy_dn(char* dst, const char* src) {
    size_t n = 0;
    while (n < CARCH_DN_MAX && src[n]) ++n;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool bad_item(const ArchListItem* item) {
    // kind must be 0 or 1, and the name must be present and non-empty.
    if (!item || item->kind > 1 || !item->name || !item->name[0]) return true;
    // strnlen stops scanning at 256 bytes: a 255-character name passes, and a name of 256 or more
    // characters fails.
    return strnlen(item->name, 256) >= 256;
}

void release_recipients(ARCH_STRUCT* a) {
    // Resetting the count with the pointer keeps the list reading as empty, and a second call
    // frees nothing twice.
    std::free(a->recipients);
    a->recipients = nullptr;
    a->rcCount = 0;
}

namespace {

constexpr const char* kDefaultStoreURL = "ldap://localhost:62222";

// The nothrow new value-initializes the record, so every field the lines below leave unset starts
// at zero or null.
Handle* new_handle(int type) {
    Handle* hd = new (std::nothrow) Handle{};
    if (!hd) return nullptr;
    ARCH_STRUCT* a = &hd->s;
    a->storeURL = zelto::cms::copy_text(kDefaultStoreURL);
    // Default validity of one hour, in force until CArchSetStore or parameter
    // CARCH_PARAM_VALID_TIME changes it.
    a->validTime = 3600;
    a->type = type;
    // Bit 1 of the type gives an envelope object, bit 2 a signature object, and either bit gives
    // the provider. Type 3 gets all three; types 0 and 4 get none.
    if (type & 1) a->tenvelop = new TCMS_ENVELOPED;
    if (type & 2) a->tsigned = new TCMS_SIGNED;
    if (type & 3) a->tscsp = new TSCSP;
    return hd;
}

// Releases everything the handle owns; answers the writer's close result (0 for a reader).
int clear_handle(ARCH_STRUCT* a) {
    int closeRc = 0;
    if (a->tarchive) {
        // Only the writer's close result is kept, because for a writer it decides whether the
        // archive file came out whole.
        closeRc = a->tarchive->Close();
        delete a->tarchive;
        a->tarchive = nullptr;
    }
    if (a->tdearchive) {
        // The reader's close result is not needed and is dropped.
        a->tdearchive->Close();
        delete a->tdearchive;
        a->tdearchive = nullptr;
    }
    delete a->tenvelop;
    delete a->tsigned;
    delete a->tscsp;
    a->tenvelop = nullptr;
    a->tsigned = nullptr;
    a->tscsp = nullptr;
    // envp is only reset here, not deleted.
    a->envp = nullptr;
    release_recipients(a);
    std::free(a->rcDN);
    std::free(a->signInfo);
    std::free(a->storeURL);
    a->rcDN = nullptr;
    a->signInfo = nullptr;
    a->storeURL = nullptr;
    // Every pointer is nulled, so a second clear on the same record frees nothing and answers 0.
    return closeRc;
}

// Used on failure paths and at close; the close result is ignored here.
void free_handle(Handle* hd) {
    clear_handle(&hd->s);
    delete hd;
}

bool file_name_ok(const char* fname) {
    // The bound kMaxFileName + 1 lets strnlen tell a name of exactly the maximum length, which
    // passes, from a longer one, while never scanning past that many bytes.
    return fname && fname[0] && strnlen(fname, kMaxFileName + 1) <= kMaxFileName;
}

}  // namespace

}  // namespace zelto::carch

using namespace zelto::carch;

namespace zelto::carch {

// The process-wide last error is shared across threads, so it is stored atomically. Each handle's
// lastError is a separate value.
void note_last_error(int code) { __atomic_store_n(&ArchLastError, code, __ATOMIC_SEQ_CST); }

int create_archive(void** ph, int type, char* fname, char* comment, int csize, int* detail) {
    *detail = 0;
    // Cleared on entry, so CArchLastError without a handle reflects only this call.
    note_last_error(0);
#if ZELTO_DEBUG_TRACE
    // The comment is csize bytes, not necessarily terminated: only those are traced.
    char shortComment[129] = "NULL";
    if (comment) {
        // A csize of 0 or less traces an empty comment. Otherwise strnlen keeps the read within
        // csize bytes.
        const std::string given(comment, csize > 0 ? strnlen(comment, static_cast<size_t>(csize)) : 0);
        strcpyx(shortComment, given.c_str(), sizeof shortComment);
    }
    DEBUGX(nullptr, kTraceFile, 1, "CArchCreate: type=%d fname=%s comment=%s csize=%d", type, text_or_null(fname),
           shortComment, csize);
#endif
    if (!chlist || !ph) return result("CArchCreate", nullptr, CARCH_ERR_HANDLE, 0);
    // Types run from 0 to 255 because the type is narrowed to one byte for the writer below.
    if (type < 0 || type > 255 || !file_name_ok(fname)) return result("CArchCreate", nullptr, CARCH_ERR_PARAMS, 0);
    Handle* hd = new_handle(type);
    if (!hd) return result("CArchCreate", nullptr, CARCH_ERR_CREATE, 0);
    ARCH_STRUCT* a = &hd->s;
    a->tarchive = new TArchive(static_cast<unsigned char>(type));
    // A null comment is passed with length 0, whatever csize says.
    const int rc = a->tarchive->Create(fname, reinterpret_cast<unsigned char*>(comment), comment ? csize : 0);
    if (rc != 0) {
        *detail = rc;
        note_last_error(rc);
        // The handle is not registered yet, so it is freed directly; its clear closes the writer
        // that failed to create.
        free_handle(hd);
        return result("CArchCreate", nullptr, CARCH_ERR_CREATE, rc);
    }
    // Mode 1 marks a writer. Close, callbacks and CArchLastError accept only modes 1 and 2.
    a->mode = 1;
    // The writer shares the handle's provider object, which stays null when the type has neither
    // low bit.
    a->tarchive->tscsp = a->tscsp;
    // A failed registration answers detail 270, and free_handle closes the file just created.
    if (chlist->add(a) != 0) {
        *detail = 270;
        note_last_error(270);
        free_handle(hd);
        return result("CArchCreate", nullptr, CARCH_ERR_CREATE, 270);
    }
    *ph = a;
    return result("CArchCreate", a, CARCH_OK, 0);
}

namespace {

// CArchOpen with the reader's open step given: by name, or through a descriptor.
int open_reader(void** ph, int* type, char* fname, int* detail,
                const std::function<int(TDeArchive&, unsigned char*)>& open) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchOpen: fname=\"%s\"", text_or_null(fname));
    *detail = 0;
    note_last_error(0);
    if (!chlist) return result("CArchOpen", nullptr, CARCH_ERR_HANDLE, 0);
    // The file name is checked in the descriptor form too, so both forms refuse the same names.
    if (!ph || !type || !file_name_ok(fname)) return result("CArchOpen", nullptr, CARCH_ERR_PARAMS, 0);
    TDeArchive* reader = new TDeArchive;
    unsigned char typeByte = 0;
    int rc = open(*reader, &typeByte);
    // The message check runs only after a successful open; either failure closes and deletes the
    // reader.
    if (rc == 0) rc = reader->CheckMess();
    if (rc != 0) {
        *detail = rc;
        note_last_error(rc);
        reader->Close();
        delete reader;
        return result("CArchOpen", nullptr, CARCH_ERR_OPEN, rc);
    }
    Handle* hd = new_handle(typeByte);
    // Allocation failure and registration failure both answer detail 270.
    if (!hd || chlist->add(&hd->s) != 0) {
        // The reader is not yet attached to the handle, so free_handle leaves it alone and it is
        // closed separately below.
        if (hd) free_handle(hd);
        reader->Close();
        delete reader;
        *detail = 270;
        note_last_error(270);
        return result("CArchOpen", nullptr, CARCH_ERR_OPEN, 270);
    }
    ARCH_STRUCT* a = &hd->s;
    a->tdearchive = reader;
    // The reader shares the handle's provider, as the writer does in create_archive.
    reader->tscsp = a->tscsp;
    a->mode = 2;
    *type = typeByte;
    *ph = a;
    return result("CArchOpen", a, CARCH_OK, 0);
}

}  // namespace

int open_archive(void** ph, int* type, char* fname, int* detail) {
    // fname is captured as a pointer, so the lambda reads the caller's text during the call only.
    return open_reader(ph, type, fname, detail,
                       [fname](TDeArchive& reader, unsigned char* t) { return reader.Open(fname, t); });
}

int open_archive_at(void** ph, int* type, int desc, char* fname, int* detail) {
    // Here fname is only checked by open_reader; the descriptor alone opens the archive.
    return open_reader(ph, type, fname, detail,
                       [desc](TDeArchive& reader, unsigned char* t) { return reader.OpenDescriptor(desc, t); });
}

int close_archive(void* h, int* detail) {
    *detail = 0;
    DEBUGX(nullptr, kTraceFile, 1, "CArchClose: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchClose", h, CARCH_ERR_HANDLE, 0);
    // Reset before the mode check, so a handle refused for its mode reports detail 0.
    a->lastError = 0;
    // A record in any other mode stays registered.
    if (a->mode != 1 && a->mode != 2) return result("CArchClose", h, CARCH_ERR_HANDLE, 0);
    Handle* hd = handle_of(a);
    const bool writing = a->mode == 1;
    // An enveloped writer whose recipients were never made ready is abandoned: it is neither
    // signed nor reported as a close failure.
    const bool abandoned = writing && (a->type & 1) && !a->rcReady;
    // An addition that failed midway left a file that cannot open: nothing is signed, and
    // the writer's close discards it, keeping whatever had the name before.
    const int addFailure = writing ? a->tarchive->Failure() : 0;
    int signRc = 0;
    // Signing must come before the clear, because it writes its entry through the writer and the
    // provider that the clear deletes.
    if (writing && !abandoned && !addFailure && (a->type & 2)) signRc = CreateSignArchCMS(a);
    const int closeRc = clear_handle(a);
    // The record is unregistered only after the clear, and h is used afterwards only as a trace
    // value.
    chlist->del(a);
    delete hd;
    // Outcomes are ranked: an add failure first, then abandonment, then signing, then the writer's
    // close result.
    if (addFailure) {
        *detail = addFailure;
        note_last_error(addFailure);
        return result("CArchClose", h, CARCH_ERR_ADD_FILE, addFailure);
    }
    if (abandoned) {
        // ArchLastError is left as it is here; the caller of this form still learns why.
        *detail = closeRc;
        return result("CArchClose", h, CARCH_ERR_CREATE, closeRc);
    }
    if (signRc != 0) {
        *detail = signRc;
        note_last_error(signRc);
        return result("CArchClose", h, CARCH_ERR_CMS, signRc);
    }
    if (closeRc != 0) {
        *detail = closeRc;
        note_last_error(closeRc);
        return result("CArchClose", h, CARCH_ERR_CREATE, closeRc);
    }
    return result("CArchClose", h, CARCH_OK, 0);
}

}  // namespace zelto::carch

void zelto::carch::abandon_archive(void* h) {
    ARCH_STRUCT* a = registered(h);
    // Unregistered handles and records in other modes are ignored without a result.
    if (!a || (a->mode != 1 && a->mode != 2)) return;
    // A writer deleted before its close drops its file written aside.
    delete a->tarchive;
    a->tarchive = nullptr;
    // The writer is already gone, so the clear skips its Close and releases the rest.
    clear_handle(a);
    chlist->del(a);
    delete handle_of(a);
}

extern "C" int CArchCreate(void** ph, int type, char* fname, char* comment, int csize) {
    // The C entry points drop the detail code; CArchLastError reports it afterwards.
    int detail = 0;
    return create_archive(ph, type, fname, comment, csize, &detail);
}

extern "C" int CArchOpen(void** ph, int* type, char* fname) {
    int detail = 0;
    return open_archive(ph, type, fname, &detail);
}

extern "C" int CArchClose(void* h) {
    int detail = 0;
    return close_archive(h, &detail);
}

extern "C" int CArchLastError(void* h) {
    ARCH_STRUCT* a = registered(h);
    // An unknown or already closed handle, including null, reads the process-wide value.
    if (!a) return __atomic_load_n(&ArchLastError, __ATOMIC_SEQ_CST);
    // A registered record in neither mode answers 0 rather than its stored detail.
    return a->mode == 1 || a->mode == 2 ? a->lastError : 0;
}

extern "C" int CArchSetStore(void* h, char* host, int port, int validTime) {
#if ZELTO_DEBUG_TRACE
    // Stores given by the caller carry their password only in the host text: never in a
    // trace line.
    const std::string shown = host ? zelto::masked_store_host(host, port) : text_or_null(host);
    DEBUGX(nullptr, kTraceFile, 1, "CArchSetStore: hArch=%08X host=\"%s\" port=%d validTime=%d", trace_id(h),
           shown.c_str(), port, validTime);
#endif
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchSetStore", h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    if (!host) return result("CArchSetStore", h, CARCH_ERR_PARAMS, 0);
    // One byte over the maximum lets snprintf's returned length expose a URL that would not fit.
    char url[CARCH_STORE_URL_MAX + 1];
    const int n = port != 0 ? std::snprintf(url, sizeof url, "ldap://%s:%d", host, port)
                            : std::snprintf(url, sizeof url, "%s", host);
    // A cut URL would name another store: refused whole.
    if (n < 0 || n > CARCH_STORE_URL_MAX) return result("CArchSetStore", h, CARCH_ERR_PARAMS, 0);
    char* copy = zelto::cms::copy_text(url);
    if (!copy) return result("CArchSetStore", h, CARCH_ERR_PARAMS, 0);
    // The old URL is released only once the new copy exists, so a refused call keeps the previous
    // store.
    std::free(a->storeURL);
    a->storeURL = copy;
    // validTime is stored as given, without a range check.
    a->validTime = validTime;
    // Each object the type enables gets the new URL and validity.
    if ((a->type & 1) && a->tenvelop) {
        a->tenvelop->SetStoreURL(a->storeURL);
        a->tenvelop->SetStoreVTime(validTime);
    }
    if ((a->type & 2) && a->tsigned) {
        a->tsigned->SetStoreURL(a->storeURL);
        a->tsigned->SetStoreVTime(validTime);
    }
    return result("CArchSetStore", h, CARCH_OK, 0);
}

namespace {

// The envelope and signature objects the type has.
template <typename F>
void for_cms_objects(ARCH_STRUCT* a, F f) {
    // Only objects whose bit is set in the type and that exist are visited.
    if ((a->type & 1) && a->tenvelop) f(*a->tenvelop);
    if ((a->type & 2) && a->tsigned) f(*a->tsigned);
}

int set_given_certificate(ARCH_STRUCT* a, unsigned char* cert, int len) {
    // This call fails with detail 0, which fail records as the handle's lastError.
    if (!a->tsigned || !a->tsigned->store) return fail("CArchSetParam", a, CARCH_ERR_PARAMS, 0);
    // The certificate reaches the host-wide cache unverified once placed: check it first.
    int rc = len > 0 && cert_vrf ? cert_vrf->Verify(cert, static_cast<unsigned long>(len)) : 6;
    if (rc == 0) rc = a->tsigned->store->SetCert(7000, cert, len, nullptr, nullptr);
    if (rc != 0) return fail("CArchSetParam", a, CARCH_ERR_PARAMS, rc);
    return result("CArchSetParam", a, CARCH_OK, 0);
}

}  // namespace

extern "C" int CArchSetParam(void* h, int param, void* value, int len, int reserved) {
    (void)reserved;
    // Negative parameter numbers become large unsigned values and reach the default case.
    const unsigned p = static_cast<unsigned>(param);
    DEBUGX(nullptr, kTraceFile, 1, "CArchSetParam: hArch=%08X dwParam=%u", trace_id(h), p);
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchSetParam", h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    // Every parameter needs a value, including numbers 4 to 9, which are otherwise ignored.
    if (!value) return result("CArchSetParam", h, CARCH_ERR_PARAMS, 0);
    switch (p) {
    case CARCH_PARAM_STORE_URL:
        // Only the CMS objects get this URL; the handle's own storeURL keeps its earlier value.
        for_cms_objects(a, [&](auto& o) { o.SetStoreURL(static_cast<char*>(value)); });
        break;
    case CARCH_PARAM_STORE_PROXY: {
        char* proxy = static_cast<char*>(value);
        // An empty proxy text is accepted and changes nothing.
        if (!proxy[0]) break;
#if ZELTO_DEBUG_TRACE
        DEBUGX(nullptr, kTraceFile, 1, "CArchSetParam: hArch=%08X CP_STORE_PROXY dwParam=%s", trace_id(h),
               zelto::masked_url(proxy).c_str());
#endif
        // A proxy a store cannot apply fails the call, and that store makes no connection
        // until a proxy it can apply is given: none goes around the proxy.
        int refused = 0;
        for_cms_objects(a, [&](auto& o) {
            o.SetStoreProxy(proxy);
            // Every object receives the proxy; only the first refusal code is kept as the detail.
            if (!refused && o.store) refused = o.store->ProxyError();
        });
        if (refused) return fail("CArchSetParam", a, CARCH_ERR_PARAMS, refused);
        break;
    }
    case CARCH_PARAM_VALID_TIME:
        a->validTime = *static_cast<int*>(value);
        for_cms_objects(a, [&](auto& o) { o.SetStoreVTime(a->validTime); });
        break;
    case 4: case 5: case 6: case 7: case 8: case 9:
        break;
    case CARCH_PARAM_INC_CERT:
        a->incCert = *static_cast<int*>(value);
        // Bit 2 of the value governs the envelope and bit 1 the signature: a value of 3 enables
        // both, a value of 1 only the signature.
        if ((a->type & 1) && a->tenvelop) a->tenvelop->UseIncCert((a->incCert & 2) != 0);
        if ((a->type & 2) && a->tsigned) a->tsigned->UseIncCert((a->incCert & 1) != 0);
        break;
    case CARCH_PARAM_VERIFY_AUTHOR:
        // Only bit 2 counts: a value of 1 gives 0, and 3 gives 1.
        a->verifyAuthor = (*static_cast<int*>(value) & 2) ? 1 : 0;
        break;
    case CARCH_PARAM_TIMEOUT:
        // A socket takes no time-out of 0 or less: refused rather than left unapplied.
        if (*static_cast<int*>(value) <= 0) return result("CArchSetParam", h, CARCH_ERR_PARAMS, 0);
        a->timeOut = *static_cast<int*>(value);
        // The time-out also goes to note_store_timeout, beyond this handle, before the stores of
        // this handle get it.
        zelto::archive::note_store_timeout(a->timeOut);
        for_cms_objects(a, [&](auto& o) {
            if (o.store) o.store->SetTimeOut(a->timeOut);
        });
        break;
    case CARCH_PARAM_NODE_STORE:
        // Only the signature object's store takes this value, whatever the handle's type.
        if (a->tsigned && a->tsigned->store) a->tsigned->store->SetSFTP(value);
        break;
    case CARCH_PARAM_CERTIFICATE:
        // This is the only parameter that uses len.
        return set_given_certificate(a, static_cast<unsigned char*>(value), len);
    default:
        return result("CArchSetParam", h, CARCH_ERR_PARAMS, 0);
    }
    return result("CArchSetParam", h, CARCH_OK, 0);
}

extern "C" int CArchRegCallbacker(void* h, void* context, CArchProgress progress) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchRegCallbacker: hArch=%08X handle=%08X ", trace_id(h), trace_id(context));
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchRegCallbacker", h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    if (a->mode != 1 && a->mode != 2) return result("CArchRegCallbacker", h, CARCH_ERR_HANDLE, 0);
    if (!progress) return result("CArchRegCallbacker", h, CARCH_ERR_PARAMS, 0);
    // The context is passed along untouched with the callback to the writer or the reader.
    if (a->mode == 1)
        a->tarchive->RegProgress(context, progress);
    else
        a->tdearchive->RegProgress(context, progress);
    return result("CArchRegCallbacker", h, CARCH_OK, 0);
}

namespace {

#define RU ZELTO_CP1251

// English text, plus a function that yields the Russian text in code page 1251.
struct ErrorText {
    const char* en;
    const char* (*ru)();
};

// Entry i is the text for code i, so the table's order must follow the codes.
constexpr ErrorText CArchErrorTexts[] = {
    {"Success", RU("Всё ОК")},
    {"Error of handle", RU("Неверный дескриптор")},
    {"Error in parameters", RU("Ошибка в параметрах")},
    {"Error of a type of message", RU("Ошибочный тип сообщения")},
    {"Error of creating a message", RU("Ошибка создания сообщения")},
    {"Error of export of a key", RU("Ошибка экспорта ключа")},
    {"Error of making list of files", RU("Ошибка создания списка файлов")},
    {"Error of adding a file to message", RU("Ошибка добавления файла в сообщение")},
    {"Error of opening a message", RU("Ошибка открытия сообщения")},
    {"Error of making list of files in message", RU("Ошибка создания списка файлов в сообщении")},
    {"Error of extracting file from message", RU("Ошибка извлечения файла из сообщения")},
    {"Hash(CRC) error", RU("Ошибка целостности сообщения")},
    {"Error of CMS format", RU("Ошибочный формат CMS")},
    {"Error of working with CSP", RU("Ошибка при работе с криптопровайдером")},
    {"Error of working with store of certificates", RU("Ошибка при работе с хранилищем сертификатов")},
    {"Error of format of message", RU("Ошибочный формат сообщения")},
    {"Error of getting CRL", RU("Ошибка получения СОС")},
    {"Error of setting CA certificate", RU("Ошибка установки сертификата ЦС")},
    {"Error of setting CRL", RU("Ошибка установки СОС")},
    {"Error of adding a certificate", RU("Ошибка добавления сертификата")},
};
constexpr unsigned kTextCount = sizeof CArchErrorTexts / sizeof CArchErrorTexts[0];
static_assert(kTextCount == CARCH_ERR_CERTIFICATE + 1, "a text for every archive API code");

// Converted once at compile time; .s is its text.
constexpr auto kUnknownRu = zelto::to_cp1251("Неизвестная ошибка");

#undef RU

}  // namespace

extern "C" int CArchGetErrorString(int code, int ext, char* buf, unsigned long bufsize, int english) {
    // Negative codes become large unsigned values and fall past the table.
    const unsigned c = static_cast<unsigned>(code);
    const char* detail = getExtCode(ext, english);
    if (!detail) detail = "";
    std::string text;
    const auto format = [&](const char* fmt, auto... args) {
        // The first call only measures; the second writes into a buffer with room for the
        // terminator, which resize then drops.
        const int n = std::snprintf(nullptr, 0, fmt, args...);
        text.assign(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
        std::snprintf(&text[0], text.size(), fmt, args...);
        text.resize(static_cast<size_t>(n > 0 ? n : 0));
    };
    // The composite calls' own codes (262 a message without a signature, 263 and 264 a
    // backup of a tree that cannot be read whole) read as the extended table has them.
    const bool composite =
        code == CARCH_ERR_NOT_SIGNED || code == CARCH_ERR_TREE_UNREAD || code == CARCH_ERR_FOREIGN_LINK;
    // Codes in the table use it; the three composite codes use the extended table; any other code
    // gives null and falls to the unknown form.
    const char* t = c < kTextCount ? (english ? CArchErrorTexts[c].en : CArchErrorTexts[c].ru())
                    : composite    ? getExtCode(code, english)
                                   : nullptr;
    if (t) {
        format("%s (ext=%d (%s))", t, ext, detail);
    } else {
        format("%s [%d] (ext=%d (%s))", english ? "Unknown error" : kUnknownRu.s, code, ext, detail);
    }
    // The text is copied only when it fits with its terminator. For a 20-character text, a bufsize
    // of 21 gets it and a bufsize of 20 leaves buf untouched.
    if (buf && bufsize > text.size()) std::memcpy(buf, text.c_str(), text.size() + 1);
    // Always answers the size needed with the terminator (21 for that text), so a first call with
    // a null buffer can learn the size.
    return static_cast<int>(text.size()) + 1;
}
