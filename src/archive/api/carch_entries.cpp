// The archive API's entries: source listings and additions (writing), archive listings,
// extraction and the message information (reading).
#include "archive/api/carch_handle.h"
#include "tarchive.h"
#include "tdearchive.h"

using namespace zelto::carch;

namespace {

// Registered and of the mode asked (1 writing, 2 reading), with lastError reset; else null.
ARCH_STRUCT* in_mode(void* h, int mode) {
    // Lookup goes through registered, and only a registered handle has its lastError cleared. The
    // clearing happens even when the mode then does not match: a reading handle (mode 2) passed
    // where writing (1) is asked returns null with lastError already 0.
    ARCH_STRUCT* a = registered(h);
    if (!a) return nullptr;
    a->lastError = 0;
    return a->mode == mode ? a : nullptr;
}

// Turns trace flags into words; the attribute keeps the compiler quiet wherever no trace uses it.
[[maybe_unused]] const char* flag_text(bool b) { return b ? "true" : "false"; }

// An enveloped archive's session key is imported before its first entry is read.
template <typename Extract>
int extract_entry(ARCH_STRUCT* a, const char* name, Extract extract) {
    // Bit 1 of type marks an enveloped archive, so the session key goes to the provider before
    // anything is read. import_session_key returns 0 at once when a key is already held, so only
    // the first extraction pays for the import. Its non-zero code goes back unchanged, already
    // recorded by its own fail or result.
    if (a->type & 1) {
        const int r = import_session_key(a, name);
        if (r != 0) return r;
    }
    // The extraction runs only after the key step; a non-zero code becomes the detail under
    // CARCH_ERR_EXTRACT, recorded against the calling entry's name.
    const int rc = extract();
    if (rc != 0) return fail(name, a, CARCH_ERR_EXTRACT, rc);
    return result(name, a, CARCH_OK, 0);
}

}  // namespace

extern "C" int CArchListDir(void* h, char* path, bool sub, ArchListItem** items, int* n) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchListDir: hArch=%08X path=\"%s\" sub=%s", trace_id(h), text_or_null(path),
           flag_text(sub));
    // Listing a source directory belongs to a writing handle (mode 1); the handle is checked
    // before the arguments, so a bad handle wins over a null path.
    ARCH_STRUCT* a = in_mode(h, 1);
    if (!a) return result("CArchListDir", h, CARCH_ERR_HANDLE, 0);
    if (!path || !items || !n) return result("CArchListDir", h, CARCH_ERR_PARAMS, 0);
    // items and n are filled by the writer's listing; sub is passed straight through.
    const int rc = a->tarchive->ListDir(path, sub, items, n);
    if (rc != 0) return fail("CArchListDir", a, CARCH_ERR_LIST_DIR, rc);
    return result("CArchListDir", h, CARCH_OK, 0);
}

namespace {

void trace_item(const char* name, void* h, const ArchListItem* item) {
    // Shared entry trace for the calls taking an item; a null item, or one without a name, is
    // logged as NULL instead of being dereferenced. The void casts mark the parameters as used,
    // whatever the trace macro expands to.
    if (item && item->name)
        DEBUGX(nullptr, kTraceFile, 1, "%s: hArch=%08X item->name=%s item->size=%ld", name, trace_id(h), item->name,
               static_cast<long>(item->size));
    else
        DEBUGX(nullptr, kTraceFile, 1, "%s: hArch=%08X item=NULL", name, trace_id(h));
    (void)name;
    (void)h;
    (void)item;
}

}  // namespace

extern "C" int CArchAddListFile(void* h, ArchListItem* item) {
    trace_item("CArchAddListFile", h, item);
    ARCH_STRUCT* a = in_mode(h, 1);
    if (!a) return result("CArchAddListFile", h, CARCH_ERR_HANDLE, 0);
    // Only item->name reaches AddFile; the rest of the item serves the check alone.
    if (bad_item(item)) return result("CArchAddListFile", h, CARCH_ERR_PARAMS, 0);
    const int rc = a->tarchive->AddFile(item->name);
    if (rc != 0) return fail("CArchAddListFile", a, CARCH_ERR_ADD_FILE, rc);
    return result("CArchAddListFile", h, CARCH_OK, 0);
}

extern "C" int CArchAddMemFile(void* h, ArchListItem* item, unsigned char* data) {
    trace_item("CArchAddMemFile", h, item);
    ARCH_STRUCT* a = in_mode(h, 1);
    if (!a) return result("CArchAddMemFile", h, CARCH_ERR_HANDLE, 0);
    // data may be null only for an empty entry: an item of size 0 with no buffer is accepted, and
    // any other size needs data.
    if (bad_item(item) || (!data && item->size != 0)) return result("CArchAddMemFile", h, CARCH_ERR_PARAMS, 0);
    const int rc = a->tarchive->AddMem(item, data);
    if (rc != 0) return fail("CArchAddMemFile", a, CARCH_ERR_ADD_FILE, rc);
    return result("CArchAddMemFile", h, CARCH_OK, 0);
}

extern "C" int CArchSetPriority(void* h, int priority) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchSetPriority: hArch=%08X priority=%d", trace_id(h), priority);
    ARCH_STRUCT* a = in_mode(h, 1);
    if (!a) return result("CArchSetPriority", h, CARCH_ERR_HANDLE, 0);
    // Priorities are kept in 1 to 5, and a value below 1 falls back to 3, not to 1: 0 or -2 gives
    // 3, 9 gives 5, 4 stays 4. No error is ever reported for the value.
    a->tarchive->SetPriority(priority < 1 ? 3 : priority > 5 ? 5 : priority);
    return result("CArchSetPriority", h, CARCH_OK, 0);
}

extern "C" int CArchGetReferens(void* h, char* ref) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetReferens: hArch=%08X", trace_id(h));
    // Works on both handle kinds, so it does its own lookup instead of in_mode; lastError is
    // cleared as soon as the handle is found, before the mode test.
    ARCH_STRUCT* a = registered(h);
    if (!a) return result("CArchGetReferens", h, CARCH_ERR_HANDLE, 0);
    a->lastError = 0;
    if (a->mode != 1 && a->mode != 2) return result("CArchGetReferens", h, CARCH_ERR_HANDLE, 0);
    if (!ref) return result("CArchGetReferens", h, CARCH_ERR_PARAMS, 0);
    // The reference comes from the writer or the reader by mode; either failure is reported as
    // CARCH_ERR_FORMAT.
    const int rc = a->mode == 1 ? a->tarchive->GetReferens(ref) : a->tdearchive->GetReferens(ref);
    if (rc != 0) return fail("CArchGetReferens", a, CARCH_ERR_FORMAT, rc);
    return result("CArchGetReferens", h, CARCH_OK, 0);
}

extern "C" int CArchGetMainInfo(void* h, ArchMainInfo* info) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetMainInfo: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = in_mode(h, 2);
    if (!a) return result("CArchGetMainInfo", h, CARCH_ERR_HANDLE, 0);
    if (!info) return result("CArchGetMainInfo", h, CARCH_ERR_PARAMS, 0);
    // The header as the reader holds it; fields are copied one by one into the caller's structure,
    // and only the priority is translated.
    const MAINHEADER& m = a->tdearchive->mainHeader;
    info->version = m.version;
    info->type = m.type;
    info->dirCount = m.dirCount;
    info->fileCount = m.fileCount;
    info->created = m.created;
    info->memoLen = m.memoLen;
    info->envLen = m.envLen;
    info->signLen = m.signLen;
    info->priority = static_cast<uint32_t>(arch_priority_for_info(m.priority));
    return result("CArchGetMainInfo", h, CARCH_OK, 0);
}

extern "C" int CArchGetComment(void* h, unsigned char** memo, int* len) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetComment: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = in_mode(h, 2);
    if (!a) return result("CArchGetComment", h, CARCH_ERR_HANDLE, 0);
    if (!memo || !len) return result("CArchGetComment", h, CARCH_ERR_PARAMS, 0);
    // A failed memo read is reported as CARCH_ERR_OPEN, with the reader's code as detail.
    const int rc = a->tdearchive->GetMemo(memo, len);
    if (rc != 0) return fail("CArchGetComment", a, CARCH_ERR_OPEN, rc);
    return result("CArchGetComment", h, CARCH_OK, 0);
}

extern "C" int CArchListArchFile(void* h, ArchListItem** items, int* n) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchListArchFile: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = in_mode(h, 2);
    if (!a) return result("CArchListArchFile", h, CARCH_ERR_HANDLE, 0);
    if (!items || !n) return result("CArchListArchFile", h, CARCH_ERR_PARAMS, 0);
    const int rc = a->tdearchive->List(items, n);
    if (rc != 0) return fail("CArchListArchFile", a, CARCH_ERR_LIST_ARCH, rc);
    return result("CArchListArchFile", h, CARCH_OK, 0);
}

extern "C" int CArchExtrListFile(void* h, ArchListItem* item, char* dest_path, bool keep_path) {
    if (item && item->name)
        DEBUGX(nullptr, kTraceFile, 1,
               "CArchExtrListFile: hArch=%08X item->name=%s item->size=%ld dest_path=%s flag_path=%s", trace_id(h),
               item->name, static_cast<long>(item->size), text_or_null(dest_path), flag_text(keep_path));
    else
        DEBUGX(nullptr, kTraceFile, 1, "CArchExtrListFile: hArch=%08X item=NULL dest_path=%s flag_path=%s",
               trace_id(h), text_or_null(dest_path), flag_text(keep_path));
    ARCH_STRUCT* a = in_mode(h, 2);
    if (!a) return result("CArchExtrListFile", h, CARCH_ERR_HANDLE, 0);
    if (bad_item(item) || !dest_path) return result("CArchExtrListFile", h, CARCH_ERR_PARAMS, 0);
    // The lambda captures by reference and runs inside extract_entry after the key step; keep_path
    // is passed through to the reader.
    return extract_entry(a, "CArchExtrListFile", [&] { return a->tdearchive->ExtractFile(item->name, dest_path, keep_path); });
}

extern "C" int CArchExtrMemFile(void* h, ArchListItem* item, unsigned char* out) {
    trace_item("CArchExtrMemFile", h, item);
    ARCH_STRUCT* a = in_mode(h, 2);
    if (!a) return result("CArchExtrMemFile", h, CARCH_ERR_HANDLE, 0);
    // out may be null only when the entry's origSize is 0; this check uses origSize, where
    // CArchAddMemFile uses size.
    if (bad_item(item) || (!out && item->origSize != 0)) return result("CArchExtrMemFile", h, CARCH_ERR_PARAMS, 0);
    return extract_entry(a, "CArchExtrMemFile", [&] { return a->tdearchive->ExtractMem(item->name, out); });
}

extern "C" int CArchGetBzLibError(void* h, int* err) {
    DEBUGX(nullptr, kTraceFile, 1, "CArchGetBzLibError: hArch=%08X", trace_id(h));
    ARCH_STRUCT* a = registered(h);
    // Only reading handles are accepted; unlike in_mode, this does not clear lastError, so a
    // detail left by an earlier call stays.
    if (!a || a->mode != 2) return result("CArchGetBzLibError", h, CARCH_ERR_HANDLE, 0);
    if (!err) return result("CArchGetBzLibError", h, CARCH_ERR_PARAMS, 0);
    *err = a->tdearchive->getBzLibError();
    return result("CArchGetBzLibError", h, CARCH_OK, 0);
}
